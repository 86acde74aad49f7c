/*
 * Feeds EnterRequests with keys from a scripted keyboard or bytes from the line, then checks the
 * two things it produces: the bytes sent to the caller and the fixed-width records in
 * SBBS/KESTRIX.PTH. The prompt constants, EchoLine and Record build the expected bytes. Keys are
 * queued before the call, because EnterRequests returns only once the entry has ended. A typed
 * entry takes one Enter for each name and a further one for the blank line that closes the list.
 */
#include "door/transfer/requests.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/version.h"
#include "tests/support/started_call.h"

namespace kx {
namespace {

using test::StartedCall;

const std::string kGreen = "\x1b[0;32;40m";
const std::string kPrompt = "\x1b[1;33;40m\x10 \x1b[1;32;40m";
const std::string kRefused = "\x1b[1;31;40m  Not accepted: give a file name only, without drive or folder.\n\r";

std::string EchoLine(const std::string& name) { return "  " + kGreen + name + std::string(12, ' ') + "\n\r"; }

// 'U', seven blanks, the name, 80 blanks and the comment, blank-padded.
std::string Record(const std::string& name) {
  std::string comment = "File transferred by Kestrix v" + std::string(kVersion) + "\xE1";
  // One byte, seven blanks and three fields of 80 make 248 bytes with no line end, so records
  // stand back to back. README.TXT is followed by 70 blanks of its own field; a name of more than
  // 80 characters would wrap the unsigned subtraction.
  return "U" + std::string(7, ' ') + name + std::string(80 - name.size(), ' ') + std::string(80, ' ') + comment +
         std::string(80 - comment.size(), ' ');
}

TEST(Requests, WholeStreamOfOneEntry) {
  StartedCall f;
  // The empty name in the middle still takes a coloured line of its own.
  f.ctx.AreaNames = {"Utilities", "", "Games"};
  f.keyboard.Type("readme.txt\r\r");
  EnterRequests(f.ctx);

  const std::string rule = "\x1b[0;31;40m" + std::string(60, '\xC4') + "\n\r";
  const std::string yellow = "\x1b[1;33;40m";
  // Compared whole, so one extra or missing byte fails the test. The stream ends in the bare CR
  // echoed for the blank line, with no echo line after it.
  const std::string want = std::string("\x1b[2J\n\r") + "\x1b[1;35;40mYou have access to the following area(s):\n\r" +
                           rule + yellow + "Utilities\n\r" + yellow + "\n\r" + yellow + "Games\n\r" + rule + " \n\r" +
                           "\x1b[1;36;40mPlease select file(s) to download (blank line to terminate):\n\r" + kPrompt +
                           "readme.txt\r" + EchoLine("README.TXT") + kPrompt + "\r";
  EXPECT_EQ(f.fossil.sent, want);
  EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.PTH"), Record("README.TXT"));
}

TEST(Requests, PlainCallerGetsNoEscapeByte) {
  StartedCall f{test::BbsTree(false)};
  f.ctx.AreaNames = {"Utilities"};
  f.keyboard.Type("a.zip\r\r");
  EnterRequests(f.ctx);
  EXPECT_EQ(f.fossil.sent.find('\x1b'), std::string::npos);
  // Without colour the clear-screen sequence goes too, and the stream starts with the line end
  // that followed it.
  EXPECT_EQ(f.fossil.sent.substr(0, 2), "\n\r");
  EXPECT_NE(f.fossil.sent.find("\x10 a.zip\r  A.ZIP" + std::string(12, ' ') + "\n\r"), std::string::npos);
}

TEST(Requests, NamesAsTypedAndAsStored) {
  struct Row {
    std::string typed;   // the keys of one request; Enter ends it
    std::string echoed;  // what the caller sees of them: 13 characters at most
    std::string name;    // the normalised name
    bool stored;
  };
  // Thirteen characters are taken before the name is normalised. averylongname.zip stops at
  // averylongname, has no dot left and is cut to eight letters; ABCDEFGHIJ.ZIP loses its P and
  // keeps ZI. Erasing frees a place: in the row with X, backspace and P, the X is dropped, the
  // first P erased and the second taken.
  const std::vector<Row> rows = {
      {"readme.txt\r", "readme.txt\r", "README.TXT", true},
      {"averylongname.zip\r", "averylongname\r", "AVERYLON", true},
      {"LONGFILENAME.TXT\r", "LONGFILENAME.\r", "LONGFILE", true},
      {"ABCDEFGHIJ.ZIP\r", "ABCDEFGHIJ.ZI\r", "ABCDEFGH.ZI", true},
      {"ABCDEFGHI.ZIP\r", "ABCDEFGHI.ZIP\r", "ABCDEFGH.ZIP", true},
      {"ABCDEFGHI.ZIPX\bP\r", "ABCDEFGHI.ZIP\b \bP\r", "ABCDEFGH.ZIP", true},
      {"ABCDEFGH.ZIP\r", "ABCDEFGH.ZIP\r", "ABCDEFGH.ZIP", true},
      {"A.TOOLONGEXT\r", "A.TOOLONGEXT\r", "A.TOOLONGEXT", true},
      {"name.\r", "name.\r", "NAME", true},
      {"*.zi?\r", "*.zi?\r", "*.ZI?", true},
      {"ab\bc\r", "ab\b \bc\r", "AC", true},
      // Names that could reach outside the areas are echoed, then refused.
      {"..\\CONFIG.BBS\r", "..\\CONFIG.BBS\r", "..\\CONFIG.BB", false},
      {"C:X.ZIP\r", "C:X.ZIP\r", "C:X.ZIP", false},
      {"sub/x.zip\r", "sub/x.zip\r", "SUB/X.ZIP", false},
      {"a..b\r", "a..b\r", "A..B", false},
      // No control byte reaches a name; Delete erases as backspace does.
      {"a\x01z\r", "az\r", "AZ", true},
      {"a\x1b[z\r", "a[z\r", "A[Z", true},
      {"a\x7fz\r", "a\b \bz\r", "Z", true},
  };
  for (const auto& r : rows) {
    StartedCall f;
    f.keyboard.Type(r.typed);
    f.keyboard.Type("next.txt\r\r");
    EnterRequests(f.ctx);
    const std::string answer = r.stored ? "" : kRefused;
    // The entry goes on after a refused name.
    EXPECT_NE(f.fossil.sent.find(kPrompt + r.echoed + EchoLine(r.name) + answer + kPrompt + "next.txt\r"),
              std::string::npos)
        << r.typed;
    // A refused name leaves no record, so the list then begins with NEXT.TXT.
    EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.PTH"), (r.stored ? Record(r.name) : "") + Record("NEXT.TXT")) << r.typed;
  }
}

TEST(Requests, ALocalFunctionKeyIsDropped) {
  StartedCall f;
  // The length is given because a string made from the literal alone would stop at the zero byte.
  // Both bytes of the key must go: a semicolon left behind would end up in the name.
  f.keyboard.keys = {"a", std::string("\0;", 2), "\r", "\r"};
  EnterRequests(f.ctx);
  EXPECT_NE(f.fossil.sent.find(kPrompt + "a\r" + EchoLine("A")), std::string::npos);
  EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.PTH"), Record("A"));
}

TEST(Requests, OnlyADotEndsTheEntryAfterItsEcho) {
  StartedCall f;
  f.keyboard.Type(".\rlater.txt\r\r");
  EnterRequests(f.ctx);
  // The 2 counts the dot and its CR. As these are the last bytes sent, no further prompt came and
  // later.txt was not taken as a name.
  EXPECT_EQ(f.fossil.sent.substr(f.fossil.sent.size() - (kPrompt.size() + 2 + EchoLine("").size())),
            kPrompt + ".\r" + EchoLine(""));
  EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.PTH"), "");
}

TEST(Requests, BlankFirstLineEmptiesTheList) {
  StartedCall f;
  f.drive.Write("SBBS/KESTRIX.PTH", Record("OLD.ZIP"));
  f.keyboard.Type("\r");
  EnterRequests(f.ctx);
  // Checked apart from the content: the list has to be there and empty, not removed.
  EXPECT_TRUE(f.drive.Exists("SBBS/KESTRIX.PTH"));
  EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.PTH"), "");
}

TEST(Requests, SecondVisitKeepsOnlyItsOwn) {
  StartedCall f;
  f.keyboard.Type("one.zip\rtwo.zip\r\r");
  EnterRequests(f.ctx);
  EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.PTH"), Record("ONE.ZIP") + Record("TWO.ZIP"));
  f.keyboard.Type("three.zip\r\r");
  EnterRequests(f.ctx);
  EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.PTH"), Record("THREE.ZIP"));
}

// The same keys under both settings: what arrives together is kept, or all
// but its first byte dropped.
TEST(Requests, TypeAheadIsKeptOrDiscarded) {
  struct Row {
    const char* setting;
    std::string remote;  // arriving at once, before the entry begins
    std::string stored;
  };
  // With keep, the LF after each CR is not taken for a blank line, or the list would end after
  // TOOLS.ZIP.
  const std::vector<Row> rows = {
      {"keep", "x12\r", Record("X12")},
      {"discard", "x12\r", Record("X")},
      {"keep", "tools.zip\r\nchess.zip\r\nnews.txt\r\n\r\n", Record("TOOLS.ZIP") + Record("CHESS.ZIP") + Record("NEWS.TXT")},
      {"discard", "tools.zip\r\nchess.zip\r\nnews.txt\r\n\r\n", Record("T")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.setting) + " " + row.remote);
    StartedCall f(test::BbsTree(), {{"KESTRIX_TYPE_AHEAD", row.setting}});
    f.fossil.Receive(row.remote);
    // Under discard the dropped bytes include the Enter, so one of these ends the one-letter name
    // and the other ends the entry.
    f.keyboard.Type("\r\r");
    EnterRequests(f.ctx);
    EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.PTH"), row.stored);
  }
}

TEST(Requests, CarrierLossStoresThePartialNameAndEnds) {
  StartedCall f;
  f.keyboard.Type("ab");
  f.keyboard.when_empty = [&f] { f.fossil.carrier = false; };
  EnterRequests(f.ctx);
  // No CR is echoed: the echo line follows the typed keys directly, and the
  // next line ends at once, empty.
  const std::string tail = kPrompt + "ab" + EchoLine("AB") + kPrompt;
  // Guards the subtraction below, which would wrap if less than the tail had been sent.
  ASSERT_GE(f.fossil.sent.size(), tail.size());
  EXPECT_EQ(f.fossil.sent.substr(f.fossil.sent.size() - tail.size()), tail);
  EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.PTH"), Record("AB"));
}

TEST(Requests, IdleCallerEndsTheEntryLikeALostCarrier) {
  StartedCall f(test::BbsTree(), {{"KESTRIX_INACTIVITY_MINUTES", "1"}});
  // Three steps of 20000 ms reach the one-minute limit set above.
  f.clock.step_ms = 20000;
  f.keyboard.Type("ab");
  EnterRequests(f.ctx);
  EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.PTH"), Record("AB"));
}

TEST(Requests, EntryWaitSleepsBetweenPasses) {
  StartedCall f;
  // An empty string is a pass that finds no key, and the two of them must give two waits. The
  // first Enter is already a blank line and ends the entry.
  f.keyboard.keys = {"", "", "\r", "\r"};
  EnterRequests(f.ctx);
  EXPECT_EQ(f.fossil.waits, 2);
}

}  // namespace
}  // namespace kx
