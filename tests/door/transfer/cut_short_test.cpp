// A transfer log left by a call cut short, finished by the next start-up:
// the list side of what is not yet made, a line for each credit its caller
// did not get, and the log kept under a name of its own.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "door/call.h"
#include "door/transfer/transfer_log.h"
#include "hostdata/transfer_journal.h"
#include "platform/bytes.h"
#include "tests/support/started_call.h"

namespace kx {
namespace {

using test::FakeCall;
using test::LogRecord;

std::string LogLine(const std::string& text) { return "05-Mar-94 14:07  " + text + "\r\n"; }

const std::string kUpload = LogRecord('R', "C:\\UP\\NEW.ZIP", ' ', "     ", 10, 0, 4096);
const std::string kDownload = LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', "     ", 10, 0, 1024);
const std::string kList = "FOO.ZIP      [3]x\r\n";

// The tree written, then `prepare` (the files a cut-short call left), then
// start-up.
struct NextCall {
  explicit NextCall(const std::function<void(const FakeCall&)>& prepare, std::string tail = {})
      : door({}, std::move(tail)) {
    tree.WriteTo(door.drive);
    door.drive.Write("FILES/FILES.BBS", kList);
    prepare(door);
    EXPECT_TRUE(StartUp(door.ctx));
  }
  std::string Log() const { return door.drive.Exists("SBBS/SYSTEM.LOG") ? door.drive.Read("SBBS/SYSTEM.LOG") : ""; }

  test::BbsTree tree;
  FakeCall door;
};

TEST(CutShort, ALogNeverReadHasItsListsChangedOnceAndItsCreditsNamed) {
  NextCall next([](const FakeCall& d) {
    d.drive.Write("SBBS/KESTRIX.ICL", kUpload + kDownload + kDownload);
    d.drive.Write("SBBS/KESTRIX.IC0", "an older kept log");
  });
  const auto& drive = next.door.drive;
  EXPECT_EQ(drive.Read("FILES/FILES.BBS"), "FOO.ZIP      [4]x\r\n");
  EXPECT_EQ(drive.Read("UP/FILES.BBS"),
            "NEW.ZIP      [0]" + Fixed("*** No description given at upload ***", 42) + "\r\n");
  EXPECT_EQ(next.Log(), LogLine("Kestrix: Upload-B C:\\UP\\NEW.ZIP of a call cut short not credited to its caller") +
                            LogLine("Kestrix: Download-B C:\\FILES\\FOO.ZIP of a call cut short not credited to its "
                                    "caller") +
                            LogLine("Kestrix: Transfer log of a call cut short kept as C:\\SBBS\\KESTRIX.IC1"));
  EXPECT_EQ(drive.Read("SBBS/KESTRIX.IC0"), "an older kept log");
  EXPECT_EQ(drive.Read("SBBS/KESTRIX.IC1"), kUpload + kDownload + kDownload);
  EXPECT_FALSE(drive.Exists("SBBS/KESTRIX.ICL"));
  EXPECT_FALSE(drive.Exists("SBBS/KESTRIX.ICJ"));
  EXPECT_EQ(drive.Read("SBBS/EXITINFO.BBS"), next.tree.caller.raw);
}

TEST(CutShort, KeptLogsTakeTheFirstFreeName) {
  const std::vector<std::string> taken = {"IC0", "IC1", "IC2", "IC3", "IC4", "IC5", "IC6", "IC7", "IC8", "IC9"};
  NextCall next([&](const FakeCall& d) {
    d.drive.Write("SBBS/KESTRIX.ICL", "");
    for (const std::string& ext : taken) d.drive.Write("SBBS/KESTRIX." + ext, ext);
  });
  EXPECT_EQ(next.door.drive.Read("SBBS/KESTRIX.I10"), "");
  for (const std::string& ext : taken) EXPECT_EQ(next.door.drive.Read("SBBS/KESTRIX." + ext), ext);
}

// The record the call was making when it ended, in each state it can have
// been left in: the list's change made or not, the caller's record written
// or not, or another caller's there by now.
TEST(CutShort, TheRecordBeingMadeIsFinishedByWhatTheFilesShow) {
  ExitInfoRecord before = test::BbsTree().caller;
  ExitInfoRecord after = before;
  after.SetCounter(ExitInfoRecord::kDownloads, 1);
  after.SetCounter(ExitInfoRecord::kDownloadKb, 1);
  after.SetCounter(ExitInfoRecord::kTodayDownloadKb, 1);
  ExitInfoRecord other = MakeExitInfo(2400, "JANE ROE", "ELSEWHERE", true, {0, 0, 0, 0}, 100, 0, 500);
  const std::string not_credited =
      "Kestrix: Download-B C:\\FILES\\FOO.ZIP of a call cut short not credited to JOHN DOE";
  const std::string perhaps =
      "Kestrix: Download-B C:\\FILES\\FOO.ZIP of a call cut short may not have been credited to JOHN DOE";
  struct Case {
    const char* what;
    bool list_made;
    ExitInfoRecord caller_now;
    std::string said;  // the line about the credit, if any
  };
  const std::vector<Case> cases = {
      {"nothing made", false, before, not_credited},
      {"list made", true, before, not_credited},
      {"list and caller made", true, after, ""},
      {"another caller now", true, other, perhaps},
      // The change failed and was passed over; the credit was made.
      {"caller made, list not", false, after, ""},
  };
  for (const Case& c : cases) {
    NextCall next([&](const FakeCall& d) {
      d.drive.Write("SBBS/EXITINFO.BBS", c.caller_now.raw);
      d.drive.Write("SBBS/KESTRIX.ICL", kDownload + kUpload);
      TransferJournalRecord journal;
      journal.UserName = "JOHN DOE";
      journal.Next = 0;
      journal.Pending = true;
      journal.CountersBefore = before.raw.substr(ExitInfoRecord::kUploads, 10);
      journal.CountersAfter = after.raw.substr(ExitInfoRecord::kUploads, 10);
      journal.Patch = ListPatch{13, 16, "[4]"};
      d.drive.Write("SBBS/KESTRIX.ICJ", journal.Encode());
      if (c.list_made) d.drive.Write("FILES/FILES.BBS", "FOO.ZIP      [4]x\r\n");
    });
    EXPECT_EQ(next.door.drive.Read("FILES/FILES.BBS"), "FOO.ZIP      [4]x\r\n") << c.what;
    std::string expected = c.said.empty() ? "" : LogLine(c.said);
    expected += LogLine("Kestrix: Upload-B C:\\UP\\NEW.ZIP of a call cut short not credited to JOHN DOE");
    expected += LogLine("Kestrix: Transfer log of a call cut short kept as C:\\SBBS\\KESTRIX.IC0");
    EXPECT_EQ(next.Log(), expected) << c.what;
    EXPECT_TRUE(next.door.drive.Exists("UP/FILES.BBS")) << c.what;
  }
}

TEST(CutShort, AFinishedJournalLeavesTheListsAlone) {
  NextCall next([](const FakeCall& d) {
    d.drive.Write("SBBS/KESTRIX.ICL", kDownload);
    TransferJournalRecord journal;
    journal.UserName = "JOHN DOE";
    journal.Next = 1;
    d.drive.Write("SBBS/KESTRIX.ICJ", journal.Encode());
  });
  EXPECT_EQ(next.door.drive.Read("FILES/FILES.BBS"), kList);
  EXPECT_EQ(next.Log(), LogLine("Kestrix: Transfer log of a call cut short kept as C:\\SBBS\\KESTRIX.IC0"));
}

TEST(CutShort, AJournalWithoutALogIsRemovedAndTestModeKeepsTheLog) {
  {
    NextCall next([](const FakeCall& d) { d.drive.Write("SBBS/KESTRIX.ICJ", TransferJournalRecord().Encode()); });
    EXPECT_FALSE(next.door.drive.Exists("SBBS/KESTRIX.ICJ"));
    EXPECT_EQ(next.Log(), "");
  }
  NextCall next([](const FakeCall& d) { d.drive.Write("SBBS/KESTRIX.ICL", kDownload); }, "/T");
  EXPECT_EQ(next.door.drive.Read("SBBS/KESTRIX.ICL"), kDownload);
  EXPECT_EQ(next.door.drive.Read("FILES/FILES.BBS"), kList);
  EXPECT_EQ(next.Log(), "");
}

}  // namespace
}  // namespace kx
