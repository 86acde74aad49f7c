// A caller who types terminal controls, and a caller record that holds
// them: the sysop's terminal under tmux shows their pictures, and its title
// and screen stay the door's.
#include "hostdata/records.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/tmux.h"

namespace kx::e2e {
namespace {

constexpr char kMenuPrompt[] = "Please enter your selection (1-4): ";

class InjectionConsole : public testing::Test {
 protected:
  InjectionConsole() : line_(LineUse::Listen, tree_.Scratch().Str()) {
    ExitInfoRecord caller;
    caller.raw = tree_.Read("SBBS/EXITINFO.BBS");
    const ExitInfoRecord evil = MakeExitInfo(caller.Speed(), "EVIL\x1b]2;NAMETITLE\x07 DOE", "TOWN\x1b[2J", true,
                                             caller.Flags(), caller.Security(), caller.AccessByte(),
                                             caller.DownloadLimitKb());
    tree_.Write("SBBS/EXITINFO.BBS", evil.raw);
  }
  void SetUp() override {
    if (OnPath("tmux").empty()) GTEST_SKIP() << "no tmux here";
  }

  std::string Script() const { return DoorPaneScript(tree_, line_.Setting()); }

  SampleTree tree_;
  CallerLine line_;
  Caller caller_;
};

TEST_F(InjectionConsole, ThePaneShowsPicturesAndKeepsItsTitle) {
  Tmux tmux(tree_.Scratch(), Script(), 100, 30);
  const std::string title = tmux.Run({"display-message", "-p", "-t", "kx", "#{pane_title}"});
  ASSERT_TRUE(line_.Connect(caller_));
  ASSERT_TRUE(caller_.Expect(kMenuPrompt));
  // The caller's own line gets the record's bytes as they are.
  EXPECT_NE(caller_.Received().find("EVIL\x1b]2;NAMETITLE\x07!"), std::string::npos);
  caller_.Send("3");
  ASSERT_TRUE(caller_.Expect("\x10 "));
  ASSERT_TRUE(caller_.Expect("m"));
  for (const std::string& typed : {std::string("a\x1b]2;TYPEDTITLE\x07"), std::string("b\x1b[?1049h"),
                                   std::string("c\x9b" "2J")}) {
    caller_.Send(typed + "\r");
    ASSERT_TRUE(caller_.Expect("\x10 "));
  }
  // Each name's echo line: a caller's controls never reach a name, and a
  // terminal's sequence is dropped whole; byte 9Bh is the letter it is.
  ASSERT_TRUE(tmux.WaitScreen("C\u00a22J"));
  const std::string requests = tmux.Screen();
  EXPECT_NE(requests.find("  A]2;TYPE\n"), std::string::npos) << requests;
  EXPECT_NE(requests.find("  B\n"), std::string::npos) << requests;
  caller_.Send("\r");
  ASSERT_TRUE(caller_.Expect(kMenuPrompt));

  const std::string screen = tmux.Screen();
  EXPECT_NE(screen.find("Welcome to Kestrix, EVIL←]2;NAMETITLE!"), std::string::npos) << screen;
  EXPECT_EQ(tmux.Run({"display-message", "-p", "-t", "kx", "#{pane_title}"}), title);
  EXPECT_EQ(tmux.Run({"display-message", "-p", "-t", "kx", "#{alternate_on}"}), "0\n");

  caller_.Send("4");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(tree_.Scratch() / "run/status.txt"); }));
  EXPECT_EQ(ReadFile(tree_.Scratch() / "run/status.txt"), "0\n");
}

}  // namespace
}  // namespace kx::e2e
