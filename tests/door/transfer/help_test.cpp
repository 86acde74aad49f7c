/*
 * Checks the bytes a caller receives from ShowHelp and that it then waits for a key. Tests put
 * KSTRXHLP.ANS or KSTRXHLP.ASC into the text folder of a started call, queue a key for the wait
 * and compare all of fossil.sent with the framed text. The last test goes through RunMenu instead,
 * its input arriving over the line.
 */
#include "door/transfer/help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/transfer/menu.h"
#include "tests/support/started_call.h"

namespace kx {
namespace {

using test::StartedCall;

const std::string kCyan = "\x1b[1;36;40m";
const std::string kNoHelp = "\x1b[1;33;40mSorry, there is no help text on this system yet.\n\r";

// What the caller receives around the help text itself.
std::string Framed(const std::string& body, const std::string& cyan) {
  // Line ends go out as \n\r though the files hold \r\n, and body brings its own last one. cyan is
  // empty for a plain caller, who gets no colour sequence.
  return " \n\r" + body + " \n\r" + cyan + "Press any key to continue ...\n\r";
}

TEST(Help, FileChoiceAndLineRules) {
  struct Row {
    const char* what;
    bool ansi;
    std::string ans;  // KSTRXHLP.ANS, not written when empty
    std::string asc;
    std::string body;  // the bytes sent between the blank line and the wait
  };
  // Joining drops both the ; and the line end. Ctrl-Z (0x1A) cuts even within a line: sho is still
  // sent and given a line end, the rest is not.
  const std::vector<Row> rows = {
      {"ANSI caller", true, "\x1b[1;31mcolour\r\n", "plain\r\n", "\x1b[1;31mcolour\n\r"},
      {"plain caller", false, "\x1b[1;31mcolour\r\n", "plain\r\n", "plain\n\r"},
      {"a trailing ; joins lines", false, "", "one;\r\ntwo\r\n", "onetwo\n\r"},
      {"empty lines stay", false, "", "a\r\n\r\nb\r\n", "a\n\r\n\rb\n\r"},
      {"last line without a line end", false, "", "a\r\nb", "a\n\rb\n\r"},
      {"Ctrl-Z ends the text", true, "shown\r\n\x1a" "hidden\r\n", "", "shown\n\r"},
      {"Ctrl-Z inside a line", true, "sho\x1awn\r\nhidden\r\n", "", "sho\n\r"},
  };
  for (const auto& r : rows) {
    StartedCall f{test::BbsTree(r.ansi)};
    if (!r.ans.empty()) f.drive.Write("SBBS/TXT/KSTRXHLP.ANS", r.ans);
    if (!r.asc.empty()) f.drive.Write("SBBS/TXT/KSTRXHLP.ASC", r.asc);
    f.keyboard.keys = {"x"};
    ShowHelp(f.ctx);
    EXPECT_EQ(f.fossil.sent, Framed(r.body, r.ansi ? kCyan : "")) << r.what;
  }
}

TEST(Help, FileNameIgnoresCaseOnTheHost) {
  StartedCall f;
  f.drive.Write("SBBS/TXT/kstrxhlp.ans", "lower case\r\n");
  f.keyboard.keys = {"x"};
  ShowHelp(f.ctx);
  EXPECT_EQ(f.fossil.sent, Framed("lower case\n\r", kCyan));
}

// Each showing reads the text as it stands; one that went away, or came
// later, is looked for again.
TEST(Help, EachShowingReadsTheTextAsItStands) {
  StartedCall f;
  // Clearing sent confines each comparison to one showing, while the session stays the same, so a
  // text remembered from an earlier showing would fail.
  auto show = [&] {
    f.fossil.sent.clear();
    f.keyboard.keys = {"x"};
    ShowHelp(f.ctx);
    return f.fossil.sent;
  };
  EXPECT_EQ(show(), Framed(kNoHelp, kCyan));
  f.drive.Write("SBBS/TXT/KSTRXHLP.ANS", "first\r\n");
  EXPECT_EQ(show(), Framed("first\n\r", kCyan));
  f.drive.Write("SBBS/TXT/KSTRXHLP.ANS", "changed\r\n");
  EXPECT_EQ(show(), Framed("changed\n\r", kCyan));
  f.drive.Remove("SBBS/TXT/KSTRXHLP.ANS");
  EXPECT_EQ(show(), Framed(kNoHelp, kCyan));
  f.drive.Write("SBBS/TXT/kstrxhlp.ans", "again\r\n");
  EXPECT_EQ(show(), Framed("again\n\r", kCyan));
}

TEST(Help, MissingOrEmptyFileSaysSoAndWaits) {
  for (bool write_empty : {false, true}) {
    StartedCall f;
    if (write_empty) f.drive.Write("SBBS/TXT/KSTRXHLP.ANS", "");
    // Present to show that an ANSI caller is not given the .ASC text in place of a missing or
    // empty .ANS.
    f.drive.Write("SBBS/TXT/KSTRXHLP.ASC", "the other kind\r\n");
    f.keyboard.keys = {"x"};
    ShowHelp(f.ctx);
    EXPECT_EQ(f.fossil.sent, Framed(kNoHelp, kCyan)) << "empty file " << write_empty;
    EXPECT_TRUE(f.keyboard.keys.empty()) << "the key wait ran";
  }
}

TEST(Help, MissingFileThenTheMenuAgain) {
  StartedCall f;
  f.fossil.Receive("2");
  f.fossil.ReplyWhenSent("Press any key to continue ...", "4");
  RunMenu(f.ctx);
  const std::string& sent = f.fossil.sent;
  auto no_help = sent.find(kNoHelp);
  ASSERT_NE(no_help, std::string::npos);
  // Searching from no_help on rules out the first menu's prompt.
  EXPECT_NE(sent.find("Please enter your selection (1-4): 4", no_help), std::string::npos);
}

}  // namespace
}  // namespace kx
