// The sysop's own session on a terminal: Kestrix in a tmux pane with the
// local line, keys pressed there, the screen read back, and the terminal's
// mode compared before and after every way the door can end.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/tmux.h"

namespace kx::e2e {
namespace {

constexpr char kMenuPrompt[] = "Please enter your selection (1-4):";

class EndToEndLocalSession : public testing::Test {
 protected:
  void SetUp() override {
    if (OnPath("tmux").empty()) GTEST_SKIP() << "no tmux here";
  }

  // The pane's script: the terminal's mode, the door, the mode again.
  std::string Script() const {
    const auto& s = tree_.Scratch();
    return "cd " + Quoted(s / "run") + "\n" +
           "stty -a > before.txt\n"
           "export LANG=C.UTF-8 DOS_DRIVE_C=" + Quoted(tree_.Root()) +
           " SBBS='C:\\SBBS' FOSSIL_PORT0=local BIMODEM_UPLOAD_DIR='C:\\FILES\\UPLOADS'"
           " BIMODEM_LOCAL_DOWNLOAD_DIR='C:\\DOWNLOAD' BIMODEM_LOCAL_UPLOAD_DIR='C:\\UPLOAD'\n"
           "sh -c 'echo $$ > pid.txt; exec \"$0\"' " + Quoted(Bin("kestrix")) + " 2> door.err\n"
           "echo $? > status.part\n"
           "stty -a > after.txt\n"
           "mv status.part status.txt\n"
           "exec sleep 600\n";
  }

  std::string Run(const std::string& name) const { return ReadFile(tree_.Scratch() / ("run/" + name)); }

  // Waits for the pane's door to end; its exit status, then the terminal's
  // mode is the one it had before.
  void ExpectEndWith(int status) const {
    ASSERT_TRUE(WaitFor([&] { return fs::exists(tree_.Scratch() / "run/status.txt"); })) << tmux_->Screen();
    EXPECT_EQ(Run("status.txt"), std::to_string(status) + "\n") << Run("door.err");
    EXPECT_NE(Run("before.txt"), "");
    EXPECT_EQ(Run("after.txt"), Run("before.txt"));
    // The shell gets its cursor back, whatever the closing did with it.
    EXPECT_EQ(tmux_->Run({"display-message", "-p", "-t", "kx", "#{cursor_flag}"}), "1\n");
  }

  // The door at its menu, with the terminal in the door's own mode.
  void StartAtTheMenu() {
    tmux_ = std::make_unique<Tmux>(tree_.Scratch(), Script());
    ASSERT_TRUE(tmux_->WaitScreen(kMenuPrompt));
    Spawn stty;
    stty.argv = {OnPath("stty"), "-a", "-F", tmux_->PaneTty()};
    stty.out_path = tree_.Scratch() / "during.txt";
    Process(stty).Wait();
    EXPECT_NE(ReadFile(tree_.Scratch() / "during.txt"), Run("before.txt"));
    EXPECT_NE(ReadFile(tree_.Scratch() / "during.txt").find("-icanon"), std::string::npos);
  }

  SampleTree tree_;
  std::unique_ptr<Tmux> tmux_;
};

TEST_F(EndToEndLocalSession, KeysOfTheSysopRunAWholeCall) {
  ASSERT_NO_FATAL_FAILURE(StartAtTheMenu());
  const std::string menu = tmux_->Screen();
  EXPECT_NE(menu.find("┌──────"), std::string::npos) << menu;
  EXPECT_NE(menu.find("Welcome to Kestrix, JOHN!"), std::string::npos) << menu;

  tmux_->Text("3");
  ASSERT_TRUE(tmux_->WaitScreen("Please select file(s) to download"));
  tmux_->Text("tools.zip");
  tmux_->Keys({"Enter"});
  ASSERT_TRUE(tmux_->WaitScreen("  TOOLS.ZIP"));
  tmux_->Keys({"Enter"});
  ASSERT_TRUE(tmux_->WaitScreen(kMenuPrompt));

  tmux_->Text("1");
  ASSERT_TRUE(tmux_->WaitScreen("Please describe NEWS.TXT     :"));
  // F1 is a 0 and its scan code; the line drops it, and Backspace erases
  // on the screen as well.
  tmux_->Text("ab");
  tmux_->Keys({"F1"});
  tmux_->Text("cdx");
  tmux_->Keys({"BSpace"});
  EXPECT_TRUE(tmux_->WaitScreen("Please describe NEWS.TXT     : abcd\n"));
  tmux_->Keys({"Enter"});
  ASSERT_TRUE(tmux_->WaitScreen("Press any key to continue"));
  const std::string summary = tmux_->Screen();
  EXPECT_NE(summary.find("Your Uploads: 4 (120k) ■ Downloads: 13 (348k) ■ Ratio D/U: 2.9"), std::string::npos)
      << summary;
  tmux_->Text("x");
  ASSERT_NO_FATAL_FAILURE(ExpectEndWith(0));

  EXPECT_EQ(tree_.Read("DOWNLOAD/TOOLS.ZIP"), tree_.Read("FILES/UTILS/TOOLS.ZIP"));
  EXPECT_EQ(tree_.Read("FILES/UPLOADS/FILES.BBS"), "NEWS.TXT     [0]abcd" + std::string(38, ' ') + "\r\n");
  EXPECT_EQ(tree_.Read("SBBS/KESTRIX.PTH").substr(8, 9), "TOOLS.ZIP");
}

TEST_F(EndToEndLocalSession, ARunTimeErrorLeavesTheTerminalAsItWas) {
  // The caller's record reads as zeros and can never be written back: the
  // first credit of the transfer ends the door.
  fs::remove(tree_ / "SBBS/EXITINFO.BBS");
  fs::create_symlink("/dev/full", tree_ / "SBBS/EXITINFO.BBS");
  ASSERT_NO_FATAL_FAILURE(StartAtTheMenu());
  tmux_->Text("1");
  ASSERT_TRUE(tmux_->WaitScreen("Please describe NEWS.TXT     :"));
  tmux_->Keys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(ExpectEndWith(1));
  const std::string err = Run("door.err");
  EXPECT_NE(err.find("cannot write " + (tree_ / "SBBS/EXITINFO.BBS") +
                     ": No space left on device; DOS path: C:\\SBBS\\EXITINFO.BBS"),
            std::string::npos)
      << err;
  // The log stays for the next start-up, so no credit is lost for good.
  EXPECT_TRUE(tree_.Exists("SBBS/KESTRIX.ICL"));
}

TEST_F(EndToEndLocalSession, TermIsTheSysopsStopAndLeavesTheTerminalAsItWas) {
  const std::string exit_before = tree_.Read("SBBS/EXITINFO.BBS");
  ASSERT_NO_FATAL_FAILURE(StartAtTheMenu());
  const pid_t door = std::stoi(Run("pid.txt"));
  ASSERT_GT(door, 1);
  ::kill(door, SIGTERM);
  ASSERT_NO_FATAL_FAILURE(ExpectEndWith(0));
  EXPECT_NE(ReadFile(tree_.Scratch() / "pane.log").find("The sysop has ended the call."), std::string::npos);
  EXPECT_EQ(tree_.Read("SBBS/EXITINFO.BBS"), exit_before);
  EXPECT_EQ(Run("door.err"), "");
}

}  // namespace
}  // namespace kx::e2e
