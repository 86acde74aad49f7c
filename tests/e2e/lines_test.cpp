// A caller on each kind of line a sysop can give the door goes through the
// menu, the help text and the requests, then goes away; the door notices at
// once and ends through its closing path.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace kx::e2e {
namespace {

constexpr char kMenuPrompt[] = "Please enter your selection (1-4): ";
constexpr char kRequestPrompt[] = "Please select file(s) to download (blank line to terminate):";
constexpr char kAnyKey[] = "Press any key to continue ...";

// A help text with the byte that telnet must escape.
constexpr char kHelp[] = "How transfers work here\r\nA line with \xFF in it\r\nThe last line\r\n";

class OnEachLine : public testing::TestWithParam<LineUse> {
 protected:
  OnEachLine() {
    for (const char* name : {"SBBS/TEXT/KSTRXHLP.ANS", "SBBS/TEXT/KSTRXHLP.ASC"}) tree_.Write(name, kHelp);
  }

  void SetUp() override {
    if (GetParam() == LineUse::Telnet && OnPath("telnet").empty()) GTEST_SKIP() << "no telnet client here";
    if (GetParam() == LineUse::SocatPty && OnPath("socat").empty()) GTEST_SKIP() << "no socat here";
    line_ = std::make_unique<CallerLine>(GetParam(), tree_.Scratch().Str());
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "door's errors:\n" << tree_.DoorErrors() << "\nthe caller received:\n"
                << Caller::Printable(caller_.Received()) << "\n";
    }
  }

  SampleTree tree_;
  std::unique_ptr<CallerLine> line_;
  Caller caller_;
};

TEST_P(OnEachLine, MenuHelpAndRequestsThenTheCallerGoes) {
  const std::string exit_before = tree_.Read("SBBS/EXITINFO.BBS");
  auto door = tree_.StartDoor(*line_);
  ASSERT_TRUE(line_->Connect(caller_));

  ASSERT_TRUE(caller_.Expect(kMenuPrompt));
  caller_.Send("2");
  ASSERT_TRUE(caller_.Expect("How transfers work here"));
  const std::size_t help_line = caller_.Position();
  ASSERT_TRUE(caller_.Expect(kAnyKey));
  // One byte 255, whatever the line does to carry it.
  EXPECT_NE(caller_.Received().find("A line with \xFF in it", help_line), std::string::npos);
  EXPECT_EQ(caller_.Received().find("\xFF\xFF", help_line), std::string::npos);

  // The key that ends the wait is the menu's next choice.
  caller_.Send("3");
  ASSERT_TRUE(caller_.Expect(kMenuPrompt));
  ASSERT_TRUE(caller_.Expect(kRequestPrompt));
  ASSERT_TRUE(caller_.Expect("\x10 "));
  ASSERT_TRUE(caller_.Expect("m"));
  // Each key is echoed by the door as it is typed, once: no line mode and
  // no local echo on the caller's side.
  const std::size_t typed_at = caller_.Received().size();
  ASSERT_TRUE(caller_.Type("readme.txt"));
  ASSERT_TRUE(caller_.Key('\r'));
  EXPECT_EQ(caller_.Received().substr(typed_at, 11), "readme.txt\r");
  ASSERT_TRUE(caller_.Expect("README.TXT            "));
  ASSERT_TRUE(caller_.Expect("\x10 "));
  ASSERT_TRUE(caller_.Expect("m"));
  ASSERT_TRUE(caller_.Key('\r'));
  ASSERT_TRUE(caller_.Expect(kMenuPrompt));

  const std::string requests = tree_.Read("SBBS/KESTRIX.PTH");
  ASSERT_EQ(requests.size(), 248u);
  EXPECT_EQ(requests.substr(0, 8), "U       ");
  EXPECT_EQ(requests.substr(8, 80), "README.TXT" + std::string(70, ' '));

  line_->HangUp();
  EXPECT_EQ(door->Wait(), 0);
  EXPECT_EQ(tree_.DoorErrors(), "");
  // With the line on standard output there is no local screen to look at.
  if (GetParam() != LineUse::Stdio) {
    EXPECT_NE(tree_.DoorScreen().find("\xFE loss of carrier detected"), std::string::npos) << tree_.DoorScreen();
  }
  EXPECT_EQ(tree_.Read("SBBS/EXITINFO.BBS"), exit_before);
  EXPECT_EQ(tree_.Read("SBBS/SYSTEM.LOG"), "");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, OnEachLine,
                         testing::Values(LineUse::SocatPty, LineUse::Listen, LineUse::Telnet, LineUse::Stdio),
                         [](const auto& info) { return LineName(info.param); });

}  // namespace
}  // namespace kx::e2e
