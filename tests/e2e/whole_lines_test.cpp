// Callers whose keys arrive together: a name pasted with its Enter, several
// names in one write, a line-mode client's CR LF, Delete for backspace and a
// description longer than the list takes, over a raw TCP caller, the Debian
// telnet client and a pseudo-terminal.
#include <gtest/gtest.h>

#include <filesystem>

#include "hostdata/transfer_records.h"
#include "platform/bytes.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"

namespace kx::e2e {
namespace {

constexpr char kMenuPrompt[] = "Please enter your selection (1-4): ";
constexpr char kRequestPrompt[] = "Please select file(s) to download (blank line to terminate):";

class WholeLines : public TwoUploadsToDescribe {
 protected:
  // What the caller's Enter key sends: a terminal's CR (the telnet client
  // makes it CR NUL or CR LF), or a line-mode client's CR LF.
  std::string Enter() const { return line_->TerminalEnd() ? "\r" : "\r\n"; }
};

TEST_P(WholeLines, PastedLinesArriveWhole) {
  auto door = tree_.StartDoor(*line_);
  ASSERT_TRUE(line_->Connect(caller_));
  ASSERT_TRUE(caller_.Expect(kMenuPrompt));
  caller_.Send("3");
  ASSERT_TRUE(caller_.Expect(kRequestPrompt));
  ASSERT_TRUE(caller_.Expect("\x10 "));

  caller_.Send("tools.zip" + Enter());
  ASSERT_TRUE(caller_.Expect("TOOLS.ZIP            "));
  // Three names in one write, one of them mended with Delete.
  caller_.Send("chess.zip" + Enter() + "mazz\x7f\x7fze.zip" + Enter() + "news.txt" + Enter());
  ASSERT_TRUE(caller_.Expect("NEWS.TXT            "));
  caller_.Send(Enter());
  ASSERT_TRUE(caller_.Expect(kMenuPrompt));
  const std::string requests = tree_.Read("SBBS/KESTRIX.PTH");
  ASSERT_EQ(requests.size(), 4 * PathFileRecord::kSize);
  const char* const names[] = {"TOOLS.ZIP", "CHESS.ZIP", "MAZE.ZIP", "NEWS.TXT"};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(requests.substr(i * PathFileRecord::kSize + PathFileRecord::kName, 12), Fixed(names[i], 12));

  caller_.Send("1");
  ASSERT_TRUE(caller_.Expect("Please describe ONE.ZIP      : "));
  const std::string sixty = "A description of sixty characters, far more than fits here!!";
  caller_.Send(sixty + Enter());
  ASSERT_TRUE(caller_.Expect("Please describe TWO.ZIP      : "));
  // The next prompt starts empty: nothing of the long line spilled into it.
  Pause(std::chrono::milliseconds(300));
  EXPECT_EQ(caller_.Received().substr(caller_.Position()), "");
  caller_.Send("Pasted with its Enter" + Enter());
  ASSERT_TRUE(caller_.Expect("Press any key to continue ..."));
  // The second byte of that Enter did not dismiss the summary.
  Pause(std::chrono::milliseconds(300));
  EXPECT_TRUE(door->Running());
  caller_.Send("x");
  EXPECT_EQ(door->Wait(), 0);

  EXPECT_EQ(tree_.Read("FILES/UPLOADS/FILES.BBS"),
            "ONE.ZIP      [0]" + sixty.substr(0, 42) + "\r\n" + "TWO.ZIP      [0]" +
                Fixed("Pasted with its Enter", 42) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, WholeLines, testing::Values(LineUse::Listen, LineUse::Telnet, LineUse::OpenPty),
                         [](const auto& info) { return LineName(info.param); });

}  // namespace
}  // namespace kx::e2e
