// The sysop's console during a transfer, under tmux: a whole call over
// telnet: with a 5 MB download and a 5 MB upload by real rz and sz on the
// caller's side. bimodem's progress shows, one line per file, and the
// door's status row stays as the door drew it.
#include <random>

#include "hostdata/records.h"
#include "platform/bytes.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/tmux.h"

namespace kx::e2e {
namespace {

constexpr char kMenuPrompt[] = "Please enter your selection (1-4): ";
constexpr char kRequestPrompt[] = "Please select file(s) to download (blank line to terminate):";
constexpr std::size_t kFiveMegabytes = 5'000'000;

std::string Noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class TransferConsole : public testing::Test {
 protected:
  TransferConsole() : line_(LineUse::Telnet, tree_.Scratch().Str()) {
    tree_.Write("FILES/UTILS/BIG5.ZIP", Noise(kFiveMegabytes, 1));
    // A caller allowed 10,000 KB a day, so the 5 MB file fits.
    std::string exit_info = tree_.Read("SBBS/EXITINFO.BBS");
    PutS16(exit_info, ExitInfoRecord::kDownloadLimitKb, 10000);
    tree_.Write("SBBS/EXITINFO.BBS", exit_info);
    test::WriteFile(tree_.Scratch() / "caller-out/big5.bin", Noise(kFiveMegabytes, 2));
  }
  void SetUp() override {
    if (OnPath("tmux").empty() || OnPath("telnet").empty()) GTEST_SKIP() << "no tmux or telnet here";
  }
  void TearDown() override {
    if (HasFailure())
      std::cerr << "caller's programs:\n" << ReadFile(tree_.Scratch() / "caller.err") << "\nthe caller received:\n"
                << Caller::Printable(caller_.Received()) << "\n";
  }

  std::string Script() const { return DoorPaneScript(tree_, line_.Setting()); }

  // Row 25 as the door drew it.
  ::testing::AssertionResult StatusRowIntact() const {
    const auto rows = tmux_->Rows();
    if (rows.size() != 25) return ::testing::AssertionFailure() << rows.size() << " rows";
    if (Trimmed(rows[24]) != "■ Online: JOHN DOE from Springfield - Ratio: 2.5")
      return ::testing::AssertionFailure() << "row 25 is \"" << rows[24] << "\"";
    return ::testing::AssertionSuccess();
  }

  SampleTree tree_;
  CallerLine line_;
  Caller caller_;
  std::unique_ptr<Tmux> tmux_;
};

TEST_F(TransferConsole, ProgressOfEachFileAboveAnIntactStatusRow) {
  tmux_ = std::make_unique<Tmux>(tree_.Scratch(), Script(), 80, 25);
  // The sysop sees where the door waits before anyone calls.
  ASSERT_TRUE(tmux_->WaitScreen("Waiting for a caller on 127.0.0.1:"));
  ASSERT_TRUE(line_.Connect(caller_));
  ASSERT_TRUE(caller_.Expect(kMenuPrompt));
  caller_.Send("3");
  ASSERT_TRUE(caller_.Expect(kRequestPrompt));
  ASSERT_TRUE(caller_.Expect("\x10 "));
  ASSERT_TRUE(caller_.Expect("m"));
  ASSERT_TRUE(caller_.Type("big5.zip"));
  ASSERT_TRUE(caller_.Key('\r'));
  ASSERT_TRUE(caller_.Expect("BIG5.ZIP" + std::string(12, ' ')));
  ASSERT_TRUE(caller_.Expect("\x10 "));
  ASSERT_TRUE(caller_.Expect("m"));
  ASSERT_TRUE(caller_.Key('\r'));
  ASSERT_TRUE(caller_.Expect(kMenuPrompt));

  ASSERT_TRUE(caller_.Key('1'));
  ASSERT_TRUE(caller_.Expect("Sending 1 file, 5000000 bytes, by ZMODEM.\r\n"));
  const std::string err = tree_.Scratch() / "caller.err";
  EXPECT_EQ(RunOnLine({"rz", "-b"}, tree_.Scratch() / "caller-in", caller_, true, err), 0);
  // The text that announces the uploads follows the sender's closing "OO"
  // at once, and the caller's rz may read it with the "OO" and drop it, so
  // the console tells when the uploads are taken.

  // bimodem now waits for the uploads: the download's line stands, once.
  ASSERT_TRUE(tmux_->WaitScreen("bimodem: sending BIG5.ZIP  5000000 of 5000000 bytes"));
  EXPECT_TRUE(StatusRowIntact());
  auto count = [&](const std::string& text) {
    int n = 0;
    for (const auto& row : tmux_->Rows()) n += row.find(text) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("bimodem: sending BIG5.ZIP"), 1);

  EXPECT_EQ(RunOnLine({"sz", "-b", "big5.bin"}, tree_.Scratch() / "caller-out", caller_, true, err), 0);
  ASSERT_TRUE(caller_.Expect("Please describe BIG5.BIN"));
  // The door has cleared its screen by now; what the pane was sent shows
  // the upload's line, redrawn in place until the file ended.
  const std::string first = "\rbimodem: receiving \"big5.bin\"  0 bytes";
  const std::string last = "\rbimodem: receiving \"big5.bin\"  5000000 of 5000000 bytes";
  std::string log;
  // tmux passes the pane's bytes on in its own time.
  EXPECT_TRUE(WaitFor([&] { return (log = ReadFile(tree_.Scratch() / "pane.log")).find(last) != std::string::npos; }));
  const auto from = log.find(first), to = log.find(last);
  ASSERT_NE(from, std::string::npos) << Caller::Printable(log.substr(log.size() > 4000 ? log.size() - 4000 : 0));
  ASSERT_NE(to, std::string::npos) << Caller::Printable(log.substr(from));
  EXPECT_EQ(log.substr(from, to - from).find('\n'), std::string::npos);
  // Neither line moved the cursor: the region kept them off the status row.
  EXPECT_EQ(log.substr(from, to - from).find('\x1b'), std::string::npos);

  EXPECT_EQ(ReadFile(tree_.Scratch() / "caller-in/BIG5.ZIP"), tree_.Read("FILES/UTILS/BIG5.ZIP"));
  EXPECT_EQ(tree_.Read("FILES/UPLOADS/BIG5.BIN"), ReadFile(tree_.Scratch() / "caller-out/big5.bin"));
}

}  // namespace
}  // namespace kx::e2e
