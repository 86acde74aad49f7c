#include "door/transfer/transfer_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "door/call.h"
#include "door/transfer/report.h"
#include "platform/bytes.h"
#include "tests/door/transfer/transfer_support.h"

namespace kx {
namespace {

using test::DosDate;
using test::LogRecord;
using test::TransferDoor;

const std::string kC2 = "\x1b[0;32;40m", kC3 = "\x1b[0;36;40m", kC7 = "\x1b[0;37;40m", kC11 = "\x1b[1;36;40m",
                  kC12 = "\x1b[1;31;40m", kC13 = "\x1b[1;35;40m", kC14 = "\x1b[1;33;40m";
const std::string kNone = "     ";  // a Description that brings none
const std::string kNoDescription = "*** No description given at upload ***";

// A report line from the values of its seven columns.
std::string Row(const std::string& no, const std::string& file, const std::string& date, const std::string& size,
                const std::string& status, const std::string& cps, const std::string& account) {
  return Fixed(no, 6) + Fixed(file, 15) + Fixed(date, 12) + Fixed(size, 11) + Fixed(status, 12) + Fixed(cps, 8) +
         Fixed(account, 8);
}

std::string ReportHeader() {
  return " \n\r" + std::string(29, ' ') + kC2 + "Transfer Report\n\r \n\r" +
         " No | File         | Date       | Size    | Status     | CPS   | Account\n\r" +
         "----+--------------+------------+---------+------------+-------+---------" + kC14 + "\n\r";
}

std::string LogLine(const std::string& text) { return "05-Mar-94 14:07  " + text + "\r\n"; }

// The call after the transfer program, as the door runs it.
void AfterTheTransfer(SessionContext& ctx) {
  ProcessTransferLog(ctx);
  ShowSummary(ctx);
  CloseCall(ctx);
}

ino_t Inode(const std::string& host_path) {
  struct stat st {};
  return stat(host_path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(TransferLogRecord, FieldsAtTheirOffsets) {
  std::string raw(256, '\xAA');
  raw[8] = 'S';
  const std::string path = std::string("C:\\FILES\\FOO.ZIP") + '\0' + "junk";
  raw.replace(9, path.size(), path);
  raw[88] = 'D';
  raw.replace(89, 80, std::string(80, 'd'));
  PutS16(raw, 169, -5);
  PutU16(raw, 241, 0xFFFF);
  PutS32(raw, 245, -2);

  const TransferLogRecord r = TransferLogRecord::Decode(raw);
  EXPECT_EQ(r.Direction, 'S');
  EXPECT_EQ(r.FilePath, raw.substr(9, 79));
  EXPECT_EQ(r.Result, 'D');
  EXPECT_EQ(r.Description, std::string(80, 'd'));
  EXPECT_EQ(r.Cps, -5);
  EXPECT_EQ(r.FileDate, 0xFFFF);
  EXPECT_EQ(r.FileSize, -2);

  // Written back, the fields read the same and every byte not read is 0.
  const std::string encoded = r.Encode();
  ASSERT_EQ(encoded.size(), 256u);
  const TransferLogRecord again = TransferLogRecord::Decode(encoded);
  EXPECT_EQ(again.FilePath, r.FilePath);
  EXPECT_EQ(again.Cps, r.Cps);
  EXPECT_EQ(again.FileSize, r.FileSize);
  EXPECT_EQ(encoded.substr(0, 8), std::string(8, '\0'));
  EXPECT_EQ(encoded.substr(171, 70), std::string(70, '\0'));
  EXPECT_EQ(encoded.substr(243, 2), std::string(2, '\0'));
  EXPECT_EQ(encoded.substr(249, 7), std::string(7, '\0'));
  EXPECT_EQ(LogRecord('R', "C:\\UP\\A.ZIP", ' ', kNone, 1, 0, 1)[9 + 11], '\0');
}

TEST(TransferLog, SplitPath) {
  struct Case {
    std::string field, directory, name;
  };
  const std::vector<Case> cases = {
      {std::string("C:\\UP\\FOO.ZIP\0C:\\X\\Y", 20), "C:\\UP\\", "FOO.ZIP"},
      {std::string("FOO.ZIP\0", 8), "", "FOO.ZIP"},
      {std::string("C:\\UP\\\0", 7), "C:\\UP\\", ""},
      {std::string("C:\\A\\B\\C.D\0\0", 12), "C:\\A\\B\\", "C.D"},
      // No byte 0 in the whole field: taken whole, trailing blanks removed.
      {Fixed("C:\\FILES\\FOO.ZIP", 79), "C:\\FILES\\", "FOO.ZIP"},
      {"C:\\" + std::string(76, 'N'), "C:\\", std::string(76, 'N')},
  };
  for (const auto& c : cases) {
    std::string path = c.field, name;
    SplitPath(path, name);
    EXPECT_EQ(path, c.directory) << c.directory << c.name;
    EXPECT_EQ(name, c.name) << c.directory << c.name;
  }
}

TEST(TransferLog, CreditKbRoundsEachSumHalfToEven) {
  struct Case {
    std::int16_t counter;
    std::int32_t size;
    std::int16_t want;
  };
  const std::vector<Case> cases = {
      {10, 511, 10},   {10, 512, 10},    {11, 512, 12},    {10, 1536, 12}, {11, 1536, 12},
      {10, 1537, 12},  {11, 1537, 13},   {0, 0, 0},        {-3, 1024, -2},
      // Single precision would round this sum to 20000.5 and lose the kilobyte.
      {20000, 513, 20001},
      // A negative size credits nothing; a sum past 32767 stays there.
      {5, -4096, 5},   {32767, 1024, 32767}, {32000, 2000000000, 32767},
  };
  for (const auto& c : cases) EXPECT_EQ(CreditKb(c.counter, c.size), c.want) << c.counter << " + " << c.size;
}

TEST(TransferLog, CounterPatchOfTheFilesOwnLine) {
  struct Case {
    std::string name, before, after;
  };
  const std::string pad = "FOO.ZIP      ";
  const std::vector<Case> cases = {
      {"FOO.ZIP", pad + "[7]Some text\r\n", pad + "[8]Some text\r\n"},
      {"FOO.ZIP", pad + "[9]Some text\r\n", pad + "[10]Some text\r\n"},
      {"FOO.ZIP", pad + "Some text\r\n", pad + "[1]Some text\r\n"},
      {"FOO.ZIP", pad + "[]abc\r\n", pad + "[1]abc\r\n"},
      {"FOO.ZIP", pad + "[ 5]abc\r\n", pad + "[6]abc\r\n"},
      {"FOO.ZIP", pad + "[099]abc\r\n", pad + "[100]abc\r\n"},
      {"FOO.ZIP", pad + "[32767]abc\r\n", pad + "[32767]abc\r\n"},
      {"FOO.ZIP", pad + "Desc [5] in brackets\r\n", pad + "[1]Desc [5] in brackets\r\n"},
      {"FOO.ZIP", "FOO.ZIP\r\n", pad + "[1]\r\n"},
      {"FOO.ZIP", "FOO.ZIP Early text\r\n", pad + "[1]Early text\r\n"},
      {"FOO.ZIP", "FOO.ZIP" + std::string(10, ' ') + "Late\r\n", pad + "[1]    Late\r\n"},
      {"FOO.ZIP", "FOO.ZIP[2]x\r\n", "FOO.ZIP[3]x\r\n"},
      {"FOO.ZIP", "FOO.ZIP  [4] x\r\n", "FOO.ZIP  [5] x\r\n"},
      {"FOO.ZIP", "foo.zip      [3]x\r\n", "foo.zip      [4]x\r\n"},
      {"foo.zip", pad + "[3]x\r\n", pad + "[4]x\r\n"},
      {"LONGFILENAME.TXT", "LONGFILENAME.TXT Some text\r\n", "LONGFILENAME.TXT[1] Some text\r\n"},
      // Only the file's own line counts, and only the first of them.
      {"FOO.ZIP",
       "BAR.ZIP      [1]Better than FOO.ZIP\r\n FOO.ZIP      [1]continued\r\nFOO.ZIPX     [4]longer name\r\n" + pad +
           "[2]own\r\n" + pad + "[9]second\r\n\x1a",
       "BAR.ZIP      [1]Better than FOO.ZIP\r\n FOO.ZIP      [1]continued\r\nFOO.ZIPX     [4]longer name\r\n" + pad +
           "[3]own\r\n" + pad + "[9]second\r\n\x1a"},
      // Other line ends and what follows the list stay as they are.
      {"FOO.ZIP", "A.ZIP [1]a\n" + pad + "[1]b\nC.ZIP [1]c", "A.ZIP [1]a\n" + pad + "[2]b\nC.ZIP [1]c"},
      {"FOO.ZIP", "A.ZIP [1]a\r" + pad + "[1]b", "A.ZIP [1]a\r" + pad + "[2]b"},
  };
  for (const auto& c : cases) {
    TransferDoor f;
    f.drive.Write("FILES/FILES.BBS", c.before);
    RaiseDownloadCounter(f.ctx(), "C:\\FILES\\FILES.BBS", c.name);
    EXPECT_EQ(f.drive.Read("FILES/FILES.BBS"), c.after) << c.before;
  }
}

TEST(TransferLog, CounterPatchThatFindsNothingWritesNothing) {
  const std::vector<std::string> lists = {
      "BAR.ZIP      [1]About FOO.ZIP\r\n",
      " FOO.ZIP     [1]a comment line\r\n",
      "FOO.ZIP      [3 no closing bracket\r\n",
      "BAR.ZIP      [1]x\r\n\x1a" "FOO.ZIP      [1]behind the end of the text\r\n",
      "",
  };
  for (const auto& list : lists) {
    TransferDoor f;
    f.drive.Write("FILES/FILES.BBS", list);
    const ino_t before = Inode(f.drive / "FILES/FILES.BBS");
    RaiseDownloadCounter(f.ctx(), "C:\\FILES\\FILES.BBS", "FOO.ZIP");
    EXPECT_EQ(f.drive.Read("FILES/FILES.BBS"), list);
    EXPECT_EQ(Inode(f.drive / "FILES/FILES.BBS"), before) << list;
  }
  TransferDoor f;
  RaiseDownloadCounter(f.ctx(), "C:\\FILES\\FILES.BBS", "FOO.ZIP");
  EXPECT_FALSE(f.drive.Exists("FILES/FILES.BBS"));
}

// Names that no file-name field can hold match no line, even one that
// starts with them.
TEST(TransferLog, CounterPatchOfANameNoFieldCanHold) {
  for (const std::string name : {"MY FILE.ZIP", "A[1].ZIP", "A\r\nB.ZIP", "A\nB.ZIP"}) {
    TransferDoor f;
    const std::string list = name + " [1]x\r\n" + name + "[1]y\r\n";
    f.drive.Write("FILES/FILES.BBS", list);
    RaiseDownloadCounter(f.ctx(), "C:\\FILES\\FILES.BBS", name);
    EXPECT_EQ(f.drive.Read("FILES/FILES.BBS"), list) << name;
  }
}

// Long lists are read in pieces: wherever a piece ends (inside the name, the
// blanks, the count or a line end) the patch is the one a whole read gives.
TEST(TransferLog, CounterPatchWhereverAPieceEnds) {
  struct Case {
    std::string before, after;
  };
  const std::string pad = "FOO.ZIP      ";
  const std::vector<Case> lines = {
      {pad + "[9]x\r\n", pad + "[10]x\r\n"},
      {"FOO.ZIPX     [4]x\r\n" + pad + "[1]y\r\n", "FOO.ZIPX     [4]x\r\n" + pad + "[2]y\r\n"},
      {"FOO.ZIP\r\n", pad + "[1]\r\n"},
      {"FOO.ZIP  Early\n", pad + "[1]Early\n"},
      {pad + "[ 5 no bracket\r" + pad + "[7]\r", pad + "[ 5 no bracket\r" + pad + "[7]\r"},
      {"FOO.ZIP      [3]", "FOO.ZIP      [4]"},
  };
  constexpr std::size_t kPiece = 65536;
  for (const auto& line : lines)
    for (std::size_t at = kPiece - 24; at <= kPiece + 2; ++at) {
      // A comment line puts the line at `at`.
      const std::string head = " " + std::string(at - 3, 'x') + "\r\n";
      const std::string tail = line.before.back() == ']' ? "" : "BAR.ZIP      [1]b\r\n\x1a";
      TransferDoor f;
      f.drive.Write("FILES/FILES.BBS", head + line.before + tail);
      RaiseDownloadCounter(f.ctx(), "C:\\FILES\\FILES.BBS", "foo.zip");
      ASSERT_TRUE(f.drive.Read("FILES/FILES.BBS") == head + line.after + tail) << line.before << " at " << at;
    }
}

// Lines longer than a piece, lists of CR line ends, and a byte 26 a few
// pieces in.
TEST(TransferLog, CounterPatchOnLongLists) {
  struct Case {
    std::string before, after;
  };
  const std::string pad = "FOO.ZIP      ";
  const std::string mention = " " + std::string(65534, 'x') + "FOO.ZIP      [1]" + std::string(100000, 'y');
  std::string cr_list;
  for (int i = 0; i < 20000; ++i) cr_list += Fixed("F" + std::to_string(i) + ".ZIP", 13) + "[1]a\r";
  const std::vector<Case> cases = {
      {mention + "\r\n" + pad + "[2]own\r\n", mention + "\r\n" + pad + "[3]own\r\n"},
      {pad + "[7]" + std::string(150000, 'd') + "\r\n", pad + "[8]" + std::string(150000, 'd') + "\r\n"},
      {"FOO.ZIP" + std::string(70000, ' ') + "[3]x\r\n", "FOO.ZIP" + std::string(70000, ' ') + "[4]x\r\n"},
      {"FOO.ZIP" + std::string(70000, ' ') + "x\r\n", pad + "[1]" + std::string(70000 - 6, ' ') + "x\r\n"},
      {pad + "[" + std::string(70000, ' ') + "41]x\r\n", pad + "[42]x\r\n"},
      {cr_list + pad + "[5]\r" + cr_list, cr_list + pad + "[6]\r" + cr_list},
  };
  for (const auto& c : cases) {
    TransferDoor f;
    f.drive.Write("FILES/FILES.BBS", c.before);
    RaiseDownloadCounter(f.ctx(), "C:\\FILES\\FILES.BBS", "FOO.ZIP");
    ASSERT_TRUE(f.drive.Read("FILES/FILES.BBS") == c.after) << c.before.substr(0, 40);
  }
  TransferDoor f;
  const std::string ended = cr_list + "\x1a\r" + pad + "[1]behind the end\r\n";
  f.drive.Write("FILES/FILES.BBS", ended);
  const ino_t before = Inode(f.drive / "FILES/FILES.BBS");
  RaiseDownloadCounter(f.ctx(), "C:\\FILES\\FILES.BBS", "FOO.ZIP");
  EXPECT_TRUE(f.drive.Read("FILES/FILES.BBS") == ended);
  EXPECT_EQ(Inode(f.drive / "FILES/FILES.BBS"), before);
}

// An upload to a long list: appended in place when the text runs to the end
// of the file and ends its last line, else put before the first byte 26 and
// never joined to an open last line, wherever the pieces end.
TEST(TransferLog, UploadLineOnLongLists) {
  struct Case {
    std::string before, after;
    bool appended;
  };
  const std::string line = "NEW.ZIP      [0]" + Fixed("Fresh", 42) + "\r\n";
  const std::string big(65535, 'a'), bigger(200000, 'a');
  const std::vector<Case> cases = {
      {bigger + "\r\n", bigger + "\r\n" + line, true},
      {big + "\r", big + "\r" + line, true},
      {big + "x", big + "x\r\n" + line, true},
      {big + "x\x1a", big + "x\r\n" + line + "\x1a", false},
      {big + "\n\x1a" + bigger, big + "\n" + line + "\x1a" + bigger, false},
      {bigger + "\r\n\x1a\r\n\x1a", bigger + "\r\n" + line + "\x1a\r\n\x1a", false},
  };
  for (const auto& c : cases) {
    TransferDoor f;
    f.drive.Write("FILES/FILES.BBS", c.before);
    const ino_t before = Inode(f.drive / "FILES/FILES.BBS");
    std::string name = "NEW.ZIP", description = "Fresh";
    AddUploadEntry(f.ctx(), "C:\\FILES\\", name, description);
    ASSERT_TRUE(f.drive.Read("FILES/FILES.BBS") == c.after) << c.before.size();
    EXPECT_EQ(Inode(f.drive / "FILES/FILES.BBS") == before, c.appended) << c.before.size();
  }
}

// Two downloads (one counted twice in the log), an upload the caller
// describes, one that brings its description, an abort, a duplicate and a
// record of another kind.
TEST(TransferLog, WholeLogCreditsTheCallerAndTheLists) {
  TransferDoor f;
  ExitInfoRecord& info = f.ctx().ExitInfo;
  info.SetCounter(ExitInfoRecord::kUploads, 3);
  info.SetCounter(ExitInfoRecord::kDownloads, 5);
  info.SetCounter(ExitInfoRecord::kUploadKb, 11);
  info.SetCounter(ExitInfoRecord::kDownloadKb, 11);
  info.SetCounter(ExitInfoRecord::kTodayDownloadKb, 10);
  const std::string before = info.raw;
  f.OpenSessionFiles(before + "TAIL OF A LONGER FILE");
  f.drive.Write("FILES/FILES.BBS", "FOO.ZIP      [3]Nice file\r\nBAR.ZIP      [0]Other\r\n");

  const std::uint16_t d91 = DosDate(5, 3, 1991), d90 = DosDate(1, 1, 1990);
  f.drive.Write("SBBS/KESTRIX.ICL",
                LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', kNone, 2345, d91, 1536) +
                    LogRecord('X', "C:\\FILES\\FOO.ZIP", ' ', kNone, 100, d91, 99999) +
                    LogRecord('R', "C:\\UP\\NEW.ZIP", ' ', kNone + "text after five blanks", 1000,
                              DosDate(9, 12, 1999), 2560) +
                    LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', kNone, 2345, d91, 1536) +
                    LogRecord('S', "C:\\FILES\\BAR.ZIP", 'A', kNone, 500, d90, 2048) +
                    LogRecord('R', "C:\\UP\\DUP.ZIP", 'D', kNone, 800, d90, 4096) +
                    LogRecord('S', "C:\\FILES\\BAR.ZIP", ' ', kNone, 0, d90, 2048) +
                    LogRecord('R', "C:\\UP\\GIVEN.TXT", ' ', "  Has its own description\x1b[31m", 1200,
                              DosDate(31, 12, 2000), 512) +
                    std::string(44, 'S'));
  f.door.keyboard.Type("Cool stuff\rx");

  AfterTheTransfer(f.ctx());

  const std::string report =
      Row(" 1", "FOO.ZIP", "05-Mar-91", " 1536", "SENT", " 234.5", " 1536") + "\n\r" +
      "Please describe NEW.ZIP      : Cool stuff\r" +
      Row(" 2", "NEW.ZIP", "09-Dec-99", " 2560", "RECEIVED", " 100", " 2560") + "\n\r" +
      Row(" 3", "FOO.ZIP", "05-Mar-91", " 1536", "NOT SENT", " 234.5", " none") + "\n\r" +
      Row(" 4", "BAR.ZIP", "01-Jan-90", " 2048", "ABORTED", " 50", " none") + "\n\r" +
      Row(" 5", "DUP.ZIP", "01-Jan-90", " 4096", "DUPLICATE", " 80", " none") + "\n\r" +
      Row(" 6", "BAR.ZIP", "01-Jan-90", " 2048", "NOT SENT", " 0", " none") + "\n\r" +
      Row(" 7", "GIVEN.TXT", "31-Dec-100", " 512", "RECEIVED", " 120", " 512") + "\n\r";
  const std::string summary = " \n\r" + kC13 + " 7 files (4k) transferred. \n\r \n\r" + kC3 + "Your Uploads: " + kC12 +
                              "5" + kC3 + " (" + kC12 + "14k" + kC3 + ") \xFE " + "Downloads: " + kC12 + "6" + kC3 +
                              " (" + kC12 + "12k" + kC3 + ") \xFE " + "Ratio D/U: " + kC12 + ".857\n\r \n\r" + kC3 +
                              "Bye from " + kC12 + "Kestrix v0.17\xE1" + kC3 + kFarewellCredit + "\n\r \n\r" + kC11 +
                              "Press any key to continue ...\n\r" + kC7 + "\n\r";
  EXPECT_EQ(f.door.fossil.sent, ReportHeader() + report + summary);

  EXPECT_EQ(f.drive.Read("FILES/FILES.BBS"), "FOO.ZIP      [4]Nice file\r\nBAR.ZIP      [0]Other\r\n");
  EXPECT_EQ(f.drive.Read("UP/FILES.BBS"), "NEW.ZIP      [0]Cool stuff" + std::string(32, ' ') + "\r\n" +
                                              "GIVEN.TXT    [0]  Has its own description [31m" +
                                              std::string(12, ' ') + "\r\n");
  EXPECT_EQ(f.SystemLog(), LogLine("Download-B C:\\FILES\\FOO.ZIP") + LogLine("Upload-B C:\\UP\\NEW.ZIP      ") +
                               LogLine("Upload-B C:\\UP\\GIVEN.TXT    "));

  ExitInfoRecord want;
  want.raw = before;
  want.SetCounter(ExitInfoRecord::kUploads, 5);
  want.SetCounter(ExitInfoRecord::kDownloads, 6);
  want.SetCounter(ExitInfoRecord::kUploadKb, 14);
  want.SetCounter(ExitInfoRecord::kDownloadKb, 12);
  want.SetCounter(ExitInfoRecord::kTodayDownloadKb, 12);
  EXPECT_EQ(f.drive.Read("SBBS/EXITINFO.BBS"), want.raw + "TAIL OF A LONGER FILE");
  EXPECT_FALSE(f.drive.Exists("SBBS/KESTRIX.ICL"));
  EXPECT_FALSE(f.ctx().ExitInfoFile.IsOpen());
}

TEST(TransferLog, DescriptionsTypedAtThePrompt) {
  struct Case {
    std::string typed, stored;
  };
  const std::string forty_three = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ";
  const std::vector<Case> cases = {
      {"\r", kNoDescription + "    "},
      {"ab\x08" "c\r", Fixed("ac", 42)},
      // The input stops by itself at 43 characters; the list takes 42.
      {forty_three, forty_three.substr(0, 42)},
      // Control bytes are echoed as typed but reach the list as blanks.
      {"red\x1b[31m\x7f!\r", Fixed("red [31m !", 42)},
  };
  for (const auto& c : cases) {
    TransferDoor f;
    f.OpenSessionFiles();
    f.drive.Write("SBBS/KESTRIX.ICL", LogRecord('R', "C:\\UP\\NEW.ZIP", ' ', kNone, 10, 0, 100));
    f.door.keyboard.Type(c.typed + "x");
    AfterTheTransfer(f.ctx());
    EXPECT_EQ(f.drive.Read("UP/FILES.BBS"), "NEW.ZIP      [0]" + c.stored + "\r\n") << c.typed;
    EXPECT_NE(f.door.fossil.sent.find("Please describe NEW.ZIP      : " + c.typed.substr(0, 43)), std::string::npos);
  }
}

TEST(TransferLog, AnUploadLineIsOneThatReadersSee) {
  struct Case {
    std::string before, after;
  };
  const std::string line = "NEW.ZIP      [0]" + Fixed("Fresh", 42) + "\r\n";
  const std::vector<Case> cases = {
      {"", line},
      {"OLD.ZIP      [1]x\r\n", "OLD.ZIP      [1]x\r\n" + line},
      // No line end after the last line: the new one must not join it.
      {"OLD.ZIP      [1]x", "OLD.ZIP      [1]x\r\n" + line},
      // A byte 26 ends the text for every reader: the line goes before it.
      {"OLD.ZIP      [1]x\r\n\x1a", "OLD.ZIP      [1]x\r\n" + line + "\x1a"},
      {"OLD.ZIP      [1]x\x1a\x1a", "OLD.ZIP      [1]x\r\n" + line + "\x1a\x1a"},
  };
  for (const auto& c : cases) {
    TransferDoor f;
    f.OpenSessionFiles();
    f.drive.MakeDir("UP");
    f.drive.Write("UP/FILES.BBS", c.before);
    f.drive.Write("SBBS/KESTRIX.ICL", LogRecord('R', "C:\\UP\\NEW.ZIP", ' ', Fixed("Fresh", 80), 10, 0, 100));
    f.door.keyboard.Type("x");
    AfterTheTransfer(f.ctx());
    EXPECT_EQ(f.drive.Read("UP/FILES.BBS"), c.after) << c.before;
  }
}

TEST(TransferLog, ALogCannotWriteControlsOrEmptyNamesIntoTheList) {
  TransferDoor f;
  f.OpenSessionFiles();
  const std::string before = f.drive.Read("SBBS/EXITINFO.BBS");
  f.drive.Write("SBBS/KESTRIX.ICL",
                LogRecord('R', "C:\\UP\\A\r\nX\x1b[2J", ' ', Fixed("Desc", 80), 10, 0, 2048) +
                    LogRecord('R', "C:\\UP\\", ' ', Fixed("Nameless", 80), 10, 0, 4096));
  f.door.keyboard.Type("x");
  AfterTheTransfer(f.ctx());
  // One line, the name's controls turned to blanks; the nameless record
  // is reported but neither listed nor credited.
  EXPECT_EQ(f.drive.Read("UP/FILES.BBS"), Fixed("A  X [2J", 13) + "[0]" + Fixed("Desc", 42) + "\r\n");
  ExitInfoRecord after;
  after.raw = f.drive.Read("SBBS/EXITINFO.BBS");
  ExitInfoRecord old;
  old.raw = before;
  EXPECT_EQ(after.Counter(ExitInfoRecord::kUploads), old.Counter(ExitInfoRecord::kUploads) + 1);
  EXPECT_EQ(after.Counter(ExitInfoRecord::kUploadKb), old.Counter(ExitInfoRecord::kUploadKb) + 2);
}

TEST(TransferLog, CarrierLostAtThePromptKeepsEveryCredit) {
  TransferDoor f;
  f.OpenSessionFiles();
  f.drive.Write("SBBS/KESTRIX.ICL", LogRecord('R', "C:\\UP\\ONE.ZIP", ' ', kNone, 10, 0, 2048) +
                                        LogRecord('R', "C:\\UP\\TWO.ZIP", ' ', kNone, 10, 0, 1024) +
                                        LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', kNone, 10, 0, 3072));
  f.drive.Write("FILES/FILES.BBS", "FOO.ZIP      [1]x\r\n");
  f.door.keyboard.Type("Hal");
  f.door.keyboard.when_empty = [&f] { f.door.fossil.carrier = false; };

  AfterTheTransfer(f.ctx());

  EXPECT_EQ(f.drive.Read("UP/FILES.BBS"), "ONE.ZIP      [0]" + Fixed("Hal", 42) + "\r\n" + "TWO.ZIP      [0]" +
                                              kNoDescription + "    \r\n");
  EXPECT_EQ(f.drive.Read("FILES/FILES.BBS"), "FOO.ZIP      [2]x\r\n");
  ExitInfoRecord written;
  written.raw = f.drive.Read("SBBS/EXITINFO.BBS");
  EXPECT_EQ(written.Counter(ExitInfoRecord::kUploads), 2);
  EXPECT_EQ(written.Counter(ExitInfoRecord::kUploadKb), 3);
  EXPECT_EQ(written.Counter(ExitInfoRecord::kDownloads), 1);
  EXPECT_EQ(written.Counter(ExitInfoRecord::kDownloadKb), 3);
  EXPECT_EQ(f.SystemLog(), LogLine("Upload-B C:\\UP\\ONE.ZIP      ") + LogLine("Upload-B C:\\UP\\TWO.ZIP      ") +
                               LogLine("Download-B C:\\FILES\\FOO.ZIP"));
  EXPECT_FALSE(f.drive.Exists("SBBS/KESTRIX.ICL"));
}

TEST(TransferLog, TestSwitchKeepsTheLogAndTheCallersRecord) {
  TransferDoor f(true, "/t");
  f.ctx().ExitInfo.SetCounter(ExitInfoRecord::kDownloads, 7);
  const std::string exit_info = f.ctx().ExitInfo.raw;
  f.OpenSessionFiles();
  const std::string log = LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', kNone, 10, 0, 1024);
  f.drive.Write("SBBS/KESTRIX.ICL", log);
  f.drive.Write("FILES/FILES.BBS", "FOO.ZIP      [1]x\r\n");
  f.door.keyboard.Type("x");

  AfterTheTransfer(f.ctx());

  EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.ICL"), log);
  EXPECT_EQ(f.drive.Read("SBBS/EXITINFO.BBS"), exit_info);
  EXPECT_EQ(f.drive.Read("FILES/FILES.BBS"), "FOO.ZIP      [2]x\r\n");
  EXPECT_EQ(f.SystemLog(), LogLine("Download-B C:\\FILES\\FOO.ZIP"));
  EXPECT_NE(f.door.fossil.sent.find("Downloads: " + kC12 + "8"), std::string::npos);
}

TEST(TransferLog, NoCounterSwitchStillCredits) {
  TransferDoor f(true, "/N");
  f.OpenSessionFiles();
  f.drive.Write("SBBS/KESTRIX.ICL", LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', kNone, 10, 0, 1024));
  f.drive.Write("FILES/FILES.BBS", "FOO.ZIP      [1]x\r\n");
  f.door.keyboard.Type("x");

  AfterTheTransfer(f.ctx());

  EXPECT_EQ(f.drive.Read("FILES/FILES.BBS"), "FOO.ZIP      [1]x\r\n");
  ExitInfoRecord written;
  written.raw = f.drive.Read("SBBS/EXITINFO.BBS");
  EXPECT_EQ(written.Counter(ExitInfoRecord::kDownloads), 1);
  EXPECT_EQ(written.Counter(ExitInfoRecord::kDownloadKb), 1);
  EXPECT_EQ(written.Counter(ExitInfoRecord::kTodayDownloadKb), 1);
  EXPECT_EQ(f.SystemLog(), LogLine("Download-B C:\\FILES\\FOO.ZIP"));
}

TEST(TransferLog, LogsWithoutAWholeRecord) {
  for (int length : {-1, 0, 1, 100, 255}) {
    TransferDoor f;
    f.OpenSessionFiles();
    if (length >= 0) f.drive.Write("SBBS/KESTRIX.ICL", std::string(static_cast<std::size_t>(length), 'S'));
    f.door.keyboard.Type("x");

    AfterTheTransfer(f.ctx());

    const std::string& sent = f.door.fossil.sent;
    const bool header = sent.find("Transfer Report") != std::string::npos;
    EXPECT_EQ(header, length > 0) << length;
    if (length > 0) {
      EXPECT_EQ(sent.substr(0, ReportHeader().size()), ReportHeader());
    }
    EXPECT_NE(sent.find(kC13 + "No file transferred. \n\r"), std::string::npos) << length;
    EXPECT_EQ(f.ctx().NextReportNumber, 1);
    EXPECT_FALSE(f.drive.Exists("SBBS/KESTRIX.ICL")) << length;
    EXPECT_EQ(f.drive.Read("SBBS/EXITINFO.BBS"), f.ctx().ExitInfo.raw);
  }
}

TEST(TransferLog, CountersNeverWrapAndNegativeSizesCreditNothing) {
  TransferDoor f;
  for (std::size_t counter : {ExitInfoRecord::kUploads, ExitInfoRecord::kUploadKb, ExitInfoRecord::kDownloads,
                              ExitInfoRecord::kDownloadKb, ExitInfoRecord::kTodayDownloadKb})
    f.ctx().ExitInfo.SetCounter(counter, 32767);
  f.ctx().ExitInfo.SetCounter(ExitInfoRecord::kDownloadKb, 100);
  f.OpenSessionFiles();
  f.drive.Write("FILES/FILES.BBS", "FOO.ZIP      [32767]x\r\n");
  f.drive.Write("SBBS/KESTRIX.ICL", LogRecord('R', "C:\\UP\\BIG.ZIP", ' ', "given", 10, 0, 2048) +
                                        LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', kNone, 10, 0, -5000));
  f.door.keyboard.Type("x");

  AfterTheTransfer(f.ctx());

  ExitInfoRecord written;
  written.raw = f.drive.Read("SBBS/EXITINFO.BBS");
  EXPECT_EQ(written.Counter(ExitInfoRecord::kUploads), 32767);
  EXPECT_EQ(written.Counter(ExitInfoRecord::kUploadKb), 32767);
  EXPECT_EQ(written.Counter(ExitInfoRecord::kDownloads), 32767);
  EXPECT_EQ(written.Counter(ExitInfoRecord::kDownloadKb), 100);
  EXPECT_EQ(written.Counter(ExitInfoRecord::kTodayDownloadKb), 32767);
  EXPECT_EQ(f.drive.Read("FILES/FILES.BBS"), "FOO.ZIP      [32767]x\r\n");
  EXPECT_EQ(f.ctx().TransferBytes, 2048);
  EXPECT_NE(f.door.fossil.sent.find(" 2 files (2k) transferred. "), std::string::npos);
}

int CountOf(const std::string& list, const std::string& padded_name) {
  auto at = list.find("\n" + padded_name + "[");
  if (at == std::string::npos) return -1;
  return std::atoi(list.c_str() + at + 1 + padded_name.size() + 1);
}

// Two nodes finishing transfers at the same moment, over and over.
TEST(TransferLog, TwoProcessesShareOneListWithoutLoss) {
  constexpr int kRounds = 150;
  TransferDoor f;
  f.drive.Write("FILES/FILES.BBS", "HEAD.TXT     [0]first line\r\nSHARED.ZIP   [0]both\r\nA.ZIP        [0]a\r\n"
                                   "B.ZIP        [0]b\r\n");
  std::vector<pid_t> children;
  for (char node : {'A', 'B'}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        for (int i = 0; i < kRounds; ++i) {
          std::string name = std::string(1, node) + std::to_string(i) + ".UP";
          std::string description = "from node " + std::string(1, node);
          AddUploadEntry(f.ctx(), "C:\\FILES\\", name, description);
          RaiseDownloadCounter(f.ctx(), "C:\\FILES\\FILES.BBS", "SHARED.ZIP");
          RaiseDownloadCounter(f.ctx(), "C:\\FILES\\FILES.BBS", std::string(1, node) + ".ZIP");
        }
      } catch (...) {
        status = 1;
      }
      _exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::string list = "\n" + f.drive.Read("FILES/FILES.BBS");
  EXPECT_EQ(CountOf(list, "SHARED.ZIP   "), 2 * kRounds);
  EXPECT_EQ(CountOf(list, "A.ZIP        "), kRounds);
  EXPECT_EQ(CountOf(list, "B.ZIP        "), kRounds);
  EXPECT_EQ(list.substr(0, 29), "\nHEAD.TXT     [0]first line\r\n");
  std::size_t lines = 0;
  for (char c : list) lines += c == '\n';
  EXPECT_EQ(lines, 1u + 4u + 2u * kRounds);
  for (char node : {'A', 'B'})
    for (int i = 0; i < kRounds; ++i) {
      const std::string line =
          "\n" + Fixed(std::string(1, node) + std::to_string(i) + ".UP", 13) + "[0]" + Fixed("from node " + std::string(1, node), 42) + "\r";
      EXPECT_NE(list.find(line), std::string::npos) << line;
    }
}

std::string CounterList(int count) {
  std::string list;
  for (int i = 0; i < 3000; ++i) {
    if (i == 1500) list += "MID.ZIP      [" + std::to_string(count) + "]the counted file\r\n";
    list += Fixed("F" + std::to_string(i) + ".ZIP", 13) + "[1]a filler line of the list\r\n";
  }
  return list + "\x1a";
}

// A node killed at any moment of a counter update leaves the list whole.
TEST(TransferLog, KilledUpdateNeverTearsTheList) {
  TransferDoor f;
  f.drive.Write("FILES/FILES.BBS", CounterList(0));
  std::mt19937 random(12345);
  int last = 0;
  for (int round = 0; round < 25; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      RaiseDownloadCounter(f.ctx(), "C:\\FILES\\FILES.BBS", "MID.ZIP");
      [[maybe_unused]] ssize_t w = write(ready[1], "1", 1);
      for (;;) RaiseDownloadCounter(f.ctx(), "C:\\FILES\\FILES.BBS", "MID.ZIP");
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    const std::string list = f.drive.Read("FILES/FILES.BBS");
    const int count = CountOf("\n" + list, "MID.ZIP      ");
    ASSERT_GT(count, last) << "round " << round;
    ASSERT_EQ(list, CounterList(count)) << "round " << round;
    last = count;
  }
}

}  // namespace
}  // namespace kx
