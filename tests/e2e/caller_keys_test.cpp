// A caller's terminal keys in a name and a description, in their xterm and
// VT100 forms, over a raw TCP caller and the Debian telnet client: Delete
// erases, every other key's sequence goes without a trace, and no control
// byte reaches the caller's screen as an echo or the board's files.
#include <gtest/gtest.h>

#include <filesystem>

#include "hostdata/transfer_records.h"
#include "platform/bytes.h"
#include "platform/text.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"

namespace kx::e2e {
namespace {

constexpr char kMenuPrompt[] = "Please enter your selection (1-4): ";
constexpr char kRequestPrompt[] = "Please select file(s) to download (blank line to terminate):";

// What a terminal sends for its keys.
struct KeyForms {
  const char* terminal;
  std::string del, left, right, up, home, end, insert, f1, f5;
};
const KeyForms kXterm{"xterm", "\x1b[3~", "\x1b[D", "\x1b[C", "\x1b[A", "\x1b[H", "\x1b[F", "\x1b[2~", "\x1bOP", "\x1b[15~"};
const KeyForms kVt100{"VT100", "\x1b[3~", "\x1bOD", "\x1bOC", "\x1bOA", "\x1b[1~", "\x1b[4~", "\x1b[2~", "\x1bOP", "\x1b[[E"};

// The sample's colours for an ANSI caller: the echo line is green.
const std::string kGreen = "\x1b[0;32;40m";

// No byte below 32 but the line ends, and no 127.
::testing::AssertionResult NoControlByte(const std::string& what, const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const bool line_end = (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ||
                          (c == '\n' && i > 0 && bytes[i - 1] == '\r');
    if ((c < 32 && !line_end) || c == 127)
      return ::testing::AssertionFailure() << what << " holds byte " << int(c) << " at " << i;
  }
  return ::testing::AssertionSuccess();
}

class CallerKeys : public TwoUploadsToDescribe {
 protected:
  // Sends the keys and reads what the door showed after the last match
  // until `until` came.
  std::string Typed(const std::string& keys, const std::string& until) {
    const std::size_t from = caller_.Position();
    caller_.Send(keys);
    EXPECT_TRUE(caller_.Expect(until));
    return caller_.Received().substr(from);
  }
};

TEST_P(CallerKeys, DeleteErasesAndOtherKeysLeaveNoTrace) {
  auto door = tree_.StartDoor(*line_);
  ASSERT_TRUE(line_->Connect(caller_));
  ASSERT_TRUE(caller_.Expect(kMenuPrompt));
  caller_.Send("3");
  ASSERT_TRUE(caller_.Expect(kRequestPrompt));
  ASSERT_TRUE(caller_.Expect("\x10 \x1b[1;32;40m"));

  std::vector<std::string> stored;
  for (const KeyForms& k : {kXterm, kVt100}) {
    SCOPED_TRACE(k.terminal);
    // Backspace and Delete at the start of an entry echo nothing; a key's
    // sequence in the middle of a name is gone, Delete takes the letter
    // before it.
    const std::string keys = "\b\x7f" + k.del + "tools.zipq" + k.del + k.home + k.end + k.f1 + k.f5 + k.left +
                             k.up + k.insert + k.right + "\r";
    const std::string shown = Typed(keys, "TOOLS.ZIP");
    EXPECT_EQ(shown, "tools.zipq\b \b\r  " + kGreen + "TOOLS.ZIP");
    ASSERT_TRUE(caller_.Expect("\x10 \x1b[1;32;40m"));
    stored.push_back("TOOLS.ZIP");
  }
  EXPECT_EQ(Typed("\b\r", kMenuPrompt).substr(0, 1), "\r");

  caller_.Send("1");
  ASSERT_TRUE(caller_.Expect("Please describe ONE.ZIP      : "));
  // "Nice file", Left, Left, "x", Delete.
  EXPECT_EQ(Typed("Nice file" + kXterm.left + kXterm.left + "x" + kXterm.del + "\r",
                  "Please describe TWO.ZIP      : ")
                .substr(0, 14),
            "Nice filex\b \b\r");
  caller_.Send("Fine" + kVt100.left + kVt100.up + kVt100.f1 + kVt100.home + "\x1b" + "!" + kVt100.del + "\r");
  ASSERT_TRUE(caller_.Expect("Press any key to continue ..."));
  caller_.Send("x");
  EXPECT_EQ(door->Wait(), 0);

  const std::string requests = tree_.Read("SBBS/KESTRIX.PTH");
  ASSERT_EQ(requests.size(), stored.size() * PathFileRecord::kSize);
  for (std::size_t i = 0; i < stored.size(); ++i)
    EXPECT_EQ(Trim(requests.substr(i * PathFileRecord::kSize + PathFileRecord::kName, PathFileRecord::kNameSize)),
              stored[i]);
  EXPECT_EQ(tree_.Read("FILES/UPLOADS/FILES.BBS"),
            "ONE.ZIP      [0]" + Fixed("Nice file", 42) + "\r\n" + "TWO.ZIP      [0]" + Fixed("Fine", 42) + "\r\n");
  // The sysop's console shows the same echo.
  const std::string console = tree_.DoorScreen();
  EXPECT_NE(console.find("tools.zipq\b \b\r  "), std::string::npos);
  EXPECT_NE(console.find("Nice filex\b \b\r"), std::string::npos);
  for (const char* file : {"SBBS/KESTRIX.PTH", "FILES/UPLOADS/FILES.BBS", "SBBS/SYSTEM.LOG"})
    EXPECT_TRUE(NoControlByte(file, tree_.Read(file)));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, CallerKeys, testing::Values(LineUse::Listen, LineUse::Telnet),
                         [](const auto& info) { return LineName(info.param); });

}  // namespace
}  // namespace kx::e2e
