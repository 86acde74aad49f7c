/*
 * Runs the steps that follow a file transfer against a temporary drive. Most tests write a
 * transfer log of encoded records to SBBS/KESTRIX.ICL, queue the caller's keys, call
 * AfterTheTransfer and then compare the file lists, the caller's record in EXITINFO.BBS,
 * SYSTEM.LOG and the screen. Log and keys must be in place before that call, and the last key is
 * the one the summary waits for. SplitPath, CreditKb and RaiseDownloadCounter are also tested
 * directly.
 */
#include "door/transfer/transfer_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "door/call.h"
#include "door/transfer/report.h"
#include "platform/bytes.h"
#include "platform/file_system.h"
#include "platform/runtime_error.h"
#include "platform/version.h"
#include "tests/support/started_call.h"

namespace kx {
namespace {

using test::DosDate;
using test::LogRecord;
using test::StartedCall;

const std::string kC2 = "\x1b[0;32;40m", kC3 = "\x1b[0;36;40m", kC7 = "\x1b[0;37;40m", kC11 = "\x1b[1;36;40m",
                  kC12 = "\x1b[1;31;40m", kC13 = "\x1b[1;35;40m", kC14 = "\x1b[1;33;40m";
const std::string kNone = "     ";  // a Description that brings none
// This text is 38 characters long, so tests that expect it in a file list add four blanks to fill
// the 42 of the description column.
const std::string kNoDescription = "*** No description given at upload ***";

// A report line from the values of its seven columns.
std::string Row(const std::string& no, const std::string& file, const std::string& date, const std::string& size,
                const std::string& status, const std::string& cps, const std::string& account) {
  // The widths add up to 72. Size, rate and account are passed with a leading blank, which puts
  // their digits under the headings: 6 + 15 + 12 is 33, and the blank moves the size to column 34,
  // where the word Size starts.
  return Fixed(no, 6) + Fixed(file, 15) + Fixed(date, 12) + Fixed(size, 11) + Fixed(status, 12) + Fixed(cps, 8) +
         Fixed(account, 8);
}

std::string ReportHeader() {
  // The 29 blanks centre the 15 letters of the title over the 73 characters of the rule. The
  // colour set after the rule holds for the rows, which bring none of their own.
  return " \n\r" + std::string(29, ' ') + kC2 + "Transfer Report\n\r \n\r" +
         " No | File         | Date       | Size    | Status     | CPS   | Account\n\r" +
         "----+--------------+------------+---------+------------+-------+---------" + kC14 + "\n\r";
}

// The system log ends its lines in CR LF, while screen lines end in LF CR.
std::string LogLine(const std::string& text) { return "05-Mar-94 14:07  " + text + "\r\n"; }

// The call after the transfer program, as the door runs it.
void AfterTheTransfer(SessionContext& ctx) {
  // The order matters: the summary shows the totals that processing the log has just raised, and
  // closing the call comes last because it gives up the session's open files.
  ProcessTransferLog(ctx);
  ShowSummary(ctx);
  CloseCall(ctx);
}

TEST(TransferLog, SplitPath) {
  struct Case {
    std::string field, directory, name;
  };
  // The first two arguments of these strings are text and length, as a zero byte would otherwise
  // end them early. What stands after the first zero byte is ignored: in the first row C:\X\Y is
  // left over and must not reach the name. The directory keeps its closing backslash, and the name
  // may be empty.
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
    // The path goes in as the raw field and comes back as the directory alone.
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
  // The counter plus size / 1024 is rounded, not the size by itself, so the same 512 bytes add
  // nothing to 10 (10.5 becomes 10) but one to 11 (11.5 becomes 12). With 1536 bytes, 10 and 11
  // both end at 12. In the single precision case the exact sum is 20000.50098, just above the
  // half, and must go up.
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

TEST(TransferLog, CounterOfAMissingListCreatesNone) {
  StartedCall f;
  RaiseDownloadCounter(f.ctx, "C:\\FILES\\FILES.BBS", "FOO.ZIP");
  // A download may come from a folder that has no list, and counting it must not leave a new one
  // behind.
  EXPECT_FALSE(f.drive.Exists("FILES/FILES.BBS"));
}

// Two downloads (one counted twice in the log), an upload the caller
// describes, one that brings its description, an abort, a duplicate and a
// record of another kind.
TEST(TransferLog, WholeLogCreditsTheCallerAndTheLists) {
  test::BbsTree tree;
  ExitInfoRecord& info = tree.caller;
  info.SetCounter(ExitInfoRecord::kUploads, 3);
  info.SetCounter(ExitInfoRecord::kDownloads, 5);
  // Start values that land on halves: uploads go 11 + 2.5 = 13.5, rounded to 14, then 14 + 0.5 =
  // 14.5, rounded to 14. Downloads go 11 + 1.5 = 12.5, rounded to 12, and today's 10 + 1.5 = 11.5,
  // rounded to 12.
  info.SetCounter(ExitInfoRecord::kUploadKb, 11);
  info.SetCounter(ExitInfoRecord::kDownloadKb, 11);
  info.SetCounter(ExitInfoRecord::kTodayDownloadKb, 10);
  const std::string before = info.raw;
  // Bytes behind the record, which must still be there after the record is written back.
  tree.after_caller = "TAIL OF A LONGER FILE";
  StartedCall f(tree);
  f.drive.Write("FILES/FILES.BBS", "FOO.ZIP      [3]Nice file\r\nBAR.ZIP      [0]Other\r\n");

  const std::uint16_t d91 = DosDate(5, 3, 1991), d90 = DosDate(1, 1, 1990);
  // S is a file sent to the caller and R one received; the X record gets neither a row nor a
  // number. Five leading blanks mean that no description came, whatever follows them, so NEW.ZIP
  // is asked about and GIVEN.TXT, with two blanks, is not. The 44 bytes at the end are too few for
  // a record and are ignored.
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
  // The text up to Enter answers the one description prompt, and the x is for the summary.
  f.keyboard.Type("Cool stuff\rx");

  AfterTheTransfer(f.ctx);

  // The rate is held in tenths, so 2345 prints as 234.5. Row 3 repeats the first record and row 6
  // has a rate of 0; both are shown as NOT SENT with no credit although their result is blank. The
  // prompt for NEW.ZIP comes before its row.
  const std::string report =
      Row(" 1", "FOO.ZIP", "05-Mar-91", " 1536", "SENT", " 234.5", " 1536") + "\n\r" +
      "Please describe NEW.ZIP      : Cool stuff\r" +
      Row(" 2", "NEW.ZIP", "09-Dec-99", " 2560", "RECEIVED", " 100", " 2560") + "\n\r" +
      Row(" 3", "FOO.ZIP", "05-Mar-91", " 1536", "NOT SENT", " 234.5", " none") + "\n\r" +
      Row(" 4", "BAR.ZIP", "01-Jan-90", " 2048", "ABORTED", " 50", " none") + "\n\r" +
      Row(" 5", "DUP.ZIP", "01-Jan-90", " 4096", "DUPLICATE", " 80", " none") + "\n\r" +
      Row(" 6", "BAR.ZIP", "01-Jan-90", " 2048", "NOT SENT", " 0", " none") + "\n\r" +
      Row(" 7", "GIVEN.TXT", "31-Dec-00", " 512", "RECEIVED", " 120", " 512") + "\n\r";
  // All seven rows count as files, but only credited bytes as kilobytes: 1536 + 2560 + 512 = 4608,
  // which is 4.5 and rounds to the even 4. The ratio divides kilobytes, 12 / 14, and prints
  // without a leading zero.
  const std::string summary = " \n\r" + kC13 + " 7 files (4k) transferred. \n\r \n\r" + kC3 + "Your Uploads: " + kC12 +
                              "5" + kC3 + " (" + kC12 + "14k" + kC3 + ") \xFE " + "Downloads: " + kC12 + "6" + kC3 +
                              " (" + kC12 + "12k" + kC3 + ") \xFE " + "Ratio D/U: " + kC12 + ".857\n\r \n\r" + kC3 +
                              "Bye from " + kC12 + "Kestrix v" + std::string(kVersion) + "\xE1" + kC3 +
                              kFarewellCredit + "\n\r \n\r" + kC11 +
                              "Press any key to continue ...\n\r" + kC7 + "\n\r";
  EXPECT_EQ(f.fossil.sent, ReportHeader() + report + summary);

  EXPECT_EQ(f.drive.Read("FILES/FILES.BBS"), "FOO.ZIP      [4]Nice file\r\nBAR.ZIP      [0]Other\r\n");
  // Both descriptions fill 42 characters, and the escape byte in the second has become a blank. A
  // new upload starts with a counter of 0.
  EXPECT_EQ(f.drive.Read("UP/FILES.BBS"), "NEW.ZIP      [0]Cool stuff" + std::string(32, ' ') + "\r\n" +
                                              "GIVEN.TXT    [0]  Has its own description [31m" +
                                              std::string(12, ' ') + "\r\n");
  // The upload lines carry the name padded to 13 characters, the download lines do not. The
  // repeated and the aborted download leave no line.
  EXPECT_EQ(f.SystemLog(),
            LogLine("Download-B C:\\FILES\\FOO.ZIP") + LogLine("Upload-B C:\\UP\\NEW.ZIP      ") +
                LogLine("Kestrix: Upload-B C:\\UP\\DUP.ZIP from JOHN DOE refused: a file of that name is already there") +
                LogLine("Upload-B C:\\UP\\GIVEN.TXT    "));

  // Built from the bytes before the call with just five counters changed, so a change to any other
  // byte of the record is caught as well.
  ExitInfoRecord want;
  want.raw = before;
  want.SetCounter(ExitInfoRecord::kUploads, 5);
  want.SetCounter(ExitInfoRecord::kDownloads, 6);
  want.SetCounter(ExitInfoRecord::kUploadKb, 14);
  want.SetCounter(ExitInfoRecord::kDownloadKb, 12);
  want.SetCounter(ExitInfoRecord::kTodayDownloadKb, 12);
  EXPECT_EQ(f.drive.Read("SBBS/EXITINFO.BBS"), want.raw + "TAIL OF A LONGER FILE");
  EXPECT_FALSE(f.drive.Exists("SBBS/KESTRIX.ICL"));
  // After the call only the folder and the lock file are still open.
  EXPECT_EQ(f.drive.Files().OpenPaths(),
            (std::vector<std::string>{f.drive / "SBBS", f.drive / "SBBS/KESTRIX.LCK"}));
}

// Uploads the transfer program did not take are the sysop's to know of,
// with the time and the caller; a name the caller's program sent can never
// end the line or forge another.
TEST(TransferLog, UploadsNotTakenAreToldInTheSystemLog) {
  test::BbsTree tree;
  StartedCall f(tree);
  TransferLogRecord nameless;
  nameless.Direction = TransferLogRecord::kReceived;
  // The path stops at the folder, so the log has to fall back on the name the caller's program
  // sent.
  nameless.FilePath = "C:\\UP\\";
  nameless.Result = TransferLogRecord::kRefused;
  nameless.Description = kNone;
  // Holds a quote, a backslash and a line end followed by a complete log line. All must come out
  // escaped inside one quoted name.
  nameless.SentName = "a\"b\\c\r\n05-Mar-94 14:07  Upload-B C:\\UP\\X.ZIP";
  // One record for each wording: A gives cut off, the refused result gives refused, and the
  // unknown Q gives not taken. The aborted download at the end is not an upload and must add no
  // line.
  f.drive.Write("SBBS/KESTRIX.ICL", LogRecord('R', "C:\\UP\\HALF.ZIP", 'A', kNone, 0, 0, 1000) +
                                        nameless.Encode() +
                                        LogRecord('R', "C:\\UP\\ODD.ZIP", 'Q', kNone, 0, 0, 10) +
                                        LogRecord('S', "C:\\FILES\\FOO.ZIP", 'A', kNone, 0, 0, 10));
  f.keyboard.Type("x");

  AfterTheTransfer(f.ctx);

  EXPECT_EQ(f.SystemLog(), LogLine("Kestrix: Upload-B C:\\UP\\HALF.ZIP from JOHN DOE cut off") +
                               LogLine("Kestrix: Upload-B \"a\\\"b\\\\c\\x0D\\x0A05-Mar-94 14:07  Upload-B "
                                       "C:\\\\UP\\\\X.ZIP\" from JOHN DOE refused") +
                               LogLine("Kestrix: Upload-B C:\\UP\\ODD.ZIP from JOHN DOE not taken"));
  // With no upload taken, the upload folder gets no list at all.
  EXPECT_FALSE(f.drive.Exists("UP/FILES.BBS"));
}

// Crediting waits for the disk once per list, not once per record, and
// only before the log that would redo it goes: a flush that fails leaves
// the log and its journal for the next start-up.
TEST(TransferLog, TheBooksReachTheDiskOnceBeforeTheLogGoes) {
  std::string log;
  // The rates run from 100 to 105, which makes the six records different downloads. With equal
  // rates they would be repeats of one file and count once.
  for (int k = 0; k < 6; ++k)
    log += LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', kNone, static_cast<std::int16_t>(100 + k), 0, 1024);
  // These bring their descriptions, so no prompt is shown and no keys are needed.
  for (const char* name : {"C:\\UP\\A.ZIP", "C:\\UP\\B.ZIP"}) log += LogRecord('R', name, ' ', "Described", 100, 0, 10);
  for (const bool failing : {false, true}) {
    test::BbsTree tree;
    StartedCall f(tree);
    f.drive.Write("FILES/FILES.BBS", "FOO.ZIP      [3]Nice file\r\n");
    f.drive.Write("SBBS/KESTRIX.ICL", log);
    // Start-up may have synced already, so calls are counted from here, and the failure below is
    // set for the first sync of the crediting itself.
    const long before = f.drive.Files().Calls(FileCall::Sync);
    if (failing) f.drive.Files().FailCall(FileCall::Sync, before + 1, EIO);
    if (!failing) {
      ProcessTransferLog(f.ctx);
      // Two lists and their journals, the caller's record, SYSTEM.LOG.
      EXPECT_EQ(f.drive.Files().Calls(FileCall::Sync) - before, 6);
      // Six downloads take the counter from 3 to 9 in one write of the list.
      EXPECT_EQ(f.drive.Read("FILES/FILES.BBS"), "FOO.ZIP      [9]Nice file\r\n");
      EXPECT_FALSE(f.drive.Exists("SBBS/KESTRIX.ICL"));
    } else {
      EXPECT_THROW(ProcessTransferLog(f.ctx), RuntimeError);
      EXPECT_TRUE(f.drive.Exists("SBBS/KESTRIX.ICL"));
      EXPECT_TRUE(f.drive.Exists("SBBS/KESTRIX.ICJ"));
    }
  }
}

TEST(TransferLog, DescriptionsTypedAtThePrompt) {
  struct Case {
    std::string typed, echoed, stored;
  };
  // 26 + 26 + 8 characters. The first 42, a to z and A to P, fill the column, and the other 18
  // must be neither echoed nor stored.
  const std::string sixty = std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") + "01234567";
  // The literals are split after \x08 because c is a hex digit and would be read as part of the
  // escape. In the last row only the escape byte is dropped; [31m is plain text, of which Delete
  // then takes the m.
  const std::vector<Case> cases = {
      {"\r", "\r", kNoDescription + "    "},
      {"ab\x08" "c\r", "ab\x08 \x08" "c\r", Fixed("ac", 42)},
      // A full description takes no more until Enter; the next key after it
      // is the summary's.
      {sixty + "\r", sixty.substr(0, 42) + "\r", sixty.substr(0, 42)},
      // Delete erases; a control byte is neither echoed nor stored.
      {"red\x1b[31m\x7f!\r", "red[31m\b \b!\r", Fixed("red[31!", 42)},
  };
  for (const auto& c : cases) {
    StartedCall f;
    f.drive.Write("SBBS/KESTRIX.ICL", LogRecord('R', "C:\\UP\\NEW.ZIP", ' ', kNone, 10, 0, 100));
    f.keyboard.Type(c.typed + "x");
    AfterTheTransfer(f.ctx);
    EXPECT_EQ(f.drive.Read("UP/FILES.BBS"), "NEW.ZIP      [0]" + c.stored + "\r\n") << c.typed;
    EXPECT_NE(f.fossil.sent.find("Please describe NEW.ZIP      : " + c.echoed), std::string::npos) << c.typed;
    // The x has been used as well, so no surplus key of an overlong description was left over for
    // the summary, and none was missing.
    EXPECT_TRUE(f.keyboard.keys.empty()) << c.typed;
  }
}

// What the caller's program still sends after the transfer is dropped until
// the line goes quiet, once, before the first prompt; what the caller types
// after a prompt is kept, the second prompt included.
TEST(TransferLog, StrayBytesAfterTheTransferNeverBecomeADescription) {
  StartedCall f;
  f.drive.Write("SBBS/KESTRIX.ICL", LogRecord('R', "C:\\UP\\ONE.ZIP", ' ', kNone, 10, 0, 100) +
                                        LogRecord('R', "C:\\UP\\TWO.ZIP", ' ', kNone, 10, 0, 100));
  // Split after \x18, as B is a hex digit and would join the escape.
  f.fossil.Receive("**\x18" "B0800000000OO");
  // Each answer arrives only once its prompt has been sent, so it cannot be dropped with the stray
  // bytes that were waiting beforehand.
  f.fossil.ReplyWhenSent("Please describe ONE.ZIP", "First\r");
  f.fossil.ReplyWhenSent("Please describe TWO.ZIP", "Second\r");
  f.keyboard.Type("x");
  f.clock.step_ms = 100;
  AfterTheTransfer(f.ctx);
  EXPECT_EQ(f.drive.Read("UP/FILES.BBS"),
            "ONE.ZIP      [0]" + Fixed("First", 42) + "\r\n" + "TWO.ZIP      [0]" + Fixed("Second", 42) + "\r\n");
}

TEST(TransferLog, ALogCannotWriteControlsOrEmptyNamesIntoTheList) {
  StartedCall f;
  const std::string before = f.drive.Read("SBBS/EXITINFO.BBS");
  // The first name tries to break the list line in two and to bring a screen code into it; the
  // second path has no name at all.
  f.drive.Write("SBBS/KESTRIX.ICL",
                LogRecord('R', "C:\\UP\\A\r\nX\x1b[2J", ' ', Fixed("Desc", 80), 10, 0, 2048) +
                    LogRecord('R', "C:\\UP\\", ' ', Fixed("Nameless", 80), 10, 0, 4096));
  f.keyboard.Type("x");
  AfterTheTransfer(f.ctx);
  // One line, the name's controls turned to blanks; the nameless record
  // is reported but neither listed nor credited.
  EXPECT_EQ(f.drive.Read("UP/FILES.BBS"), Fixed("A  X [2J", 13) + "[0]" + Fixed("Desc", 42) + "\r\n");
  ExitInfoRecord after;
  after.raw = f.drive.Read("SBBS/EXITINFO.BBS");
  ExitInfoRecord old;
  old.raw = before;
  EXPECT_EQ(after.Counter(ExitInfoRecord::kUploads), old.Counter(ExitInfoRecord::kUploads) + 1);
  // 2048 bytes are 2 kilobytes; crediting the nameless record too would have made it 6, and the
  // upload count 2.
  EXPECT_EQ(after.Counter(ExitInfoRecord::kUploadKb), old.Counter(ExitInfoRecord::kUploadKb) + 2);
}

TEST(TransferLog, CarrierLostAtThePromptKeepsEveryCredit) {
  StartedCall f;
  f.drive.Write("SBBS/KESTRIX.ICL", LogRecord('R', "C:\\UP\\ONE.ZIP", ' ', kNone, 10, 0, 2048) +
                                        LogRecord('R', "C:\\UP\\TWO.ZIP", ' ', kNone, 10, 0, 1024) +
                                        LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', kNone, 10, 0, 3072));
  f.drive.Write("FILES/FILES.BBS", "FOO.ZIP      [1]x\r\n");
  // No Enter follows: the carrier drops once these keys are used up, in the middle of the first
  // description.
  f.keyboard.Type("Hal");
  f.keyboard.when_empty = [&f] { f.fossil.carrier = false; };

  AfterTheTransfer(f.ctx);

  // The part typed so far is kept for ONE.ZIP. TWO.ZIP, whose prompt finds no caller any more,
  // gets the standard text, and the download behind them is still credited.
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
  test::BbsTree tree;
  tree.caller.SetCounter(ExitInfoRecord::kDownloads, 7);
  const std::string exit_info = tree.caller.raw;
  // With this switch the file lists and the system log are still written; only the transfer log
  // and EXITINFO.BBS stay as they were.
  StartedCall f(tree, {}, "/t");
  const std::string log = LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', kNone, 10, 0, 1024);
  f.drive.Write("SBBS/KESTRIX.ICL", log);
  f.drive.Write("FILES/FILES.BBS", "FOO.ZIP      [1]x\r\n");
  f.keyboard.Type("x");

  AfterTheTransfer(f.ctx);

  EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.ICL"), log);
  EXPECT_EQ(f.drive.Read("SBBS/EXITINFO.BBS"), exit_info);
  EXPECT_EQ(f.drive.Read("FILES/FILES.BBS"), "FOO.ZIP      [2]x\r\n");
  EXPECT_EQ(f.SystemLog(), LogLine("Download-B C:\\FILES\\FOO.ZIP"));
  // The session's own counters do go up, from 7 to 8, so the summary shows a download that the
  // file does not.
  EXPECT_NE(f.fossil.sent.find("Downloads: " + kC12 + "8"), std::string::npos);
}

TEST(TransferLog, NoCounterSwitchStillCredits) {
  StartedCall f(test::BbsTree(), {}, "/N");
  f.drive.Write("SBBS/KESTRIX.ICL", LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', kNone, 10, 0, 1024));
  f.drive.Write("FILES/FILES.BBS", "FOO.ZIP      [1]x\r\n");
  f.keyboard.Type("x");

  AfterTheTransfer(f.ctx);

  // The switch concerns the counter in the file list alone; the caller's own totals below still
  // rise.
  EXPECT_EQ(f.drive.Read("FILES/FILES.BBS"), "FOO.ZIP      [1]x\r\n");
  ExitInfoRecord written;
  written.raw = f.drive.Read("SBBS/EXITINFO.BBS");
  EXPECT_EQ(written.Counter(ExitInfoRecord::kDownloads), 1);
  EXPECT_EQ(written.Counter(ExitInfoRecord::kDownloadKb), 1);
  EXPECT_EQ(written.Counter(ExitInfoRecord::kTodayDownloadKb), 1);
  EXPECT_EQ(f.SystemLog(), LogLine("Download-B C:\\FILES\\FOO.ZIP"));
}

// A fast line gives every file the same capped rate: two files of one size
// are two downloads, and only the same file sent again is one.
TEST(TransferLog, EqualSizesAtTheCappedRateAreTwoDownloads) {
  StartedCall f;
  const std::int16_t capped = 32767;
  // The third record repeats the second in path, rate and size and is the one to be left out.
  // ONE.ZIP and TWO.ZIP differ in name only, so a comparison without the path would lose a
  // download.
  f.drive.Write("SBBS/KESTRIX.ICL", LogRecord('S', "C:\\FILES\\ONE.ZIP", ' ', kNone, capped, 0, 20480) +
                                        LogRecord('S', "C:\\FILES\\TWO.ZIP", ' ', kNone, capped, 0, 20480) +
                                        LogRecord('S', "C:\\FILES\\TWO.ZIP", ' ', kNone, capped, 0, 20480));
  f.drive.Write("FILES/FILES.BBS", "ONE.ZIP      [1]x\r\nTWO.ZIP      [1]y\r\n");
  f.keyboard.Type("x");

  AfterTheTransfer(f.ctx);

  EXPECT_EQ(f.drive.Read("FILES/FILES.BBS"), "ONE.ZIP      [2]x\r\nTWO.ZIP      [2]y\r\n");
  ExitInfoRecord written;
  written.raw = f.drive.Read("SBBS/EXITINFO.BBS");
  EXPECT_EQ(written.Counter(ExitInfoRecord::kDownloads), 2);
  // 20480 bytes are 20 kilobytes, credited twice.
  EXPECT_EQ(written.Counter(ExitInfoRecord::kDownloadKb), 40);
  EXPECT_EQ(f.SystemLog(), LogLine("Download-B C:\\FILES\\ONE.ZIP") + LogLine("Download-B C:\\FILES\\TWO.ZIP"));
}

TEST(TransferLog, LogsWithoutAWholeRecord) {
  // -1 stands for no log file and 0 for an empty one; the other lengths are too short for a
  // record.
  for (int length : {-1, 0, 1, 100, 255}) {
    StartedCall f;
      if (length >= 0) f.drive.Write("SBBS/KESTRIX.ICL", std::string(static_cast<std::size_t>(length), 'S'));
    f.keyboard.Type("x");

    AfterTheTransfer(f.ctx);

    const std::string& sent = f.fossil.sent;
    const bool header = sent.find("Transfer Report") != std::string::npos;
    // The heading appears as soon as the log holds a byte, even if no row can follow it.
    EXPECT_EQ(header, length > 0) << length;
    if (length > 0) {
      EXPECT_EQ(sent.substr(0, ReportHeader().size()), ReportHeader());
    }
    EXPECT_NE(sent.find(kC13 + "No file transferred. \n\r"), std::string::npos) << length;
    EXPECT_EQ(f.ctx.NextReportNumber, 1);
    // A log without a whole record is deleted too, so it is not met again by the next call.
    EXPECT_FALSE(f.drive.Exists("SBBS/KESTRIX.ICL")) << length;
    EXPECT_EQ(f.drive.Read("SBBS/EXITINFO.BBS"), f.ctx.ExitInfo.raw);
  }
}

TEST(TransferLog, CountersNeverWrapAndNegativeSizesCreditNothing) {
  test::BbsTree tree;
  for (std::size_t counter : {ExitInfoRecord::kUploads, ExitInfoRecord::kUploadKb, ExitInfoRecord::kDownloads,
                              ExitInfoRecord::kDownloadKb, ExitInfoRecord::kTodayDownloadKb})
    tree.caller.SetCounter(counter, 32767);
  // Kept below the limit: at 32767 a negative size that lowered the counter could not be told from
  // one that was ignored by a sum that had been capped.
  tree.caller.SetCounter(ExitInfoRecord::kDownloadKb, 100);
  StartedCall f(tree);
  f.drive.Write("FILES/FILES.BBS", "FOO.ZIP      [32767]x\r\n");
  f.drive.Write("SBBS/KESTRIX.ICL", LogRecord('R', "C:\\UP\\BIG.ZIP", ' ', "given", 10, 0, 2048) +
                                        LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', kNone, 10, 0, -5000));
  f.keyboard.Type("x");

  AfterTheTransfer(f.ctx);

  ExitInfoRecord written;
  written.raw = f.drive.Read("SBBS/EXITINFO.BBS");
  EXPECT_EQ(written.Counter(ExitInfoRecord::kUploads), 32767);
  EXPECT_EQ(written.Counter(ExitInfoRecord::kUploadKb), 32767);
  EXPECT_EQ(written.Counter(ExitInfoRecord::kDownloads), 32767);
  EXPECT_EQ(written.Counter(ExitInfoRecord::kDownloadKb), 100);
  EXPECT_EQ(written.Counter(ExitInfoRecord::kTodayDownloadKb), 32767);
  EXPECT_EQ(f.drive.Read("FILES/FILES.BBS"), "FOO.ZIP      [32767]x\r\n");
  // The -5000 bytes are not taken off the total, though the file itself counts in the summary.
  EXPECT_EQ(f.ctx.TransferBytes, 2048);
  EXPECT_NE(f.fossil.sent.find(" 2 files (2k) transferred. "), std::string::npos);
}

}  // namespace
}  // namespace kx
