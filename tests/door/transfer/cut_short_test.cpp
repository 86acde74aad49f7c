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
#include "platform/files.h"
#include "platform/list_journal.h"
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

// Every name from KESTRIX.IC0 on is tried until one is free: the thousand
// DOS names first, then ones only the host shows.
TEST(CutShort, KeptLogsTakeTheFirstFreeName) {
  struct Case {
    int taken;
    const char* kept;
  };
  const std::vector<Case> cases = {{0, "IC0"}, {10, "I10"}, {1000, "1000"}};
  for (const Case& c : cases) {
    NextCall next([&](const FakeCall& d) {
      d.drive.Write("SBBS/KESTRIX.ICL", kDownload);
      for (int k = 0; k < c.taken; ++k) {
        const std::string number = std::to_string(k);
        d.drive.Write("SBBS/KESTRIX." + std::string("IC").substr(0, 3 - number.size()) + number, number);
      }
    });
    const auto& drive = next.door.drive;
    EXPECT_EQ(drive.Read(std::string("SBBS/KESTRIX.") + c.kept), kDownload) << c.taken;
    if (c.taken > 0) {
      EXPECT_EQ(drive.Read("SBBS/KESTRIX.IC0"), "0") << c.taken;
    }
    EXPECT_EQ(next.Log(), LogLine("Kestrix: Download-B C:\\FILES\\FOO.ZIP of a call cut short not credited to its "
                                  "caller") +
                              LogLine(std::string("Kestrix: Transfer log of a call cut short kept as C:\\SBBS\\KESTRIX.") +
                                      c.kept))
        << c.taken;
    EXPECT_FALSE(drive.Exists("SBBS/KESTRIX.ICL"));
  }
}

// A log with no whole record (a "/T" call leaves an empty one, begun before
// the transfer program ran) credits nothing: it goes with its journal, and
// nothing is said or kept.
TEST(CutShort, ALogWithoutAWholeRecordIsNotKept) {
  for (std::size_t length : {0u, 1u, 255u}) {
    NextCall next([&](const FakeCall& d) {
      d.drive.Write("SBBS/KESTRIX.ICL", kDownload.substr(0, length));
      d.drive.Write("SBBS/KESTRIX.ICJ", TransferJournalRecord().Encode());
    });
    const auto& drive = next.door.drive;
    EXPECT_FALSE(drive.Exists("SBBS/KESTRIX.ICL")) << length;
    EXPECT_FALSE(drive.Exists("SBBS/KESTRIX.ICJ")) << length;
    EXPECT_FALSE(drive.Exists("SBBS/KESTRIX.IC0")) << length;
    EXPECT_EQ(next.Log(), "") << length;
  }
}

// The real path of the node's folder, as the door names its changes.
std::string NodeOf(const FakeCall& d) { return RealPath(d.drive.Files(), d.drive / "SBBS").value(); }

std::string Committed(const std::string& node, ListChangeId id) {
  ListJournalRecord r;
  r.kind = ListJournalRecord::kCommit;
  r.by = {node, id};
  return r.Encode();
}

// The record the call was making when it ended, in each state it can have
// been left in: the list's change made (committed in the list's journal) or
// not, begun and left unfinished, another node's change made since, the
// caller's record written or not, or another caller's there by now.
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
  constexpr std::uint64_t kCall = 0x1234567890ull;
  enum Journal { kNone, kThisCall, kEarlierCall, kUnfinished };
  struct Case {
    const char* what;
    std::string list;  // FILES.BBS as the call left it
    Journal journal;   // what the list's journal says of the change
    ExitInfoRecord caller_now;
    std::string said;  // the line about the credit, if any
    std::string list_after;
  };
  const std::string raised_twice = "FOO.ZIP      [5]x\r\n";
  const std::vector<Case> cases = {
      {"nothing made", kList, kNone, before, not_credited, "FOO.ZIP      [4]x\r\n"},
      {"list made", "FOO.ZIP      [4]x\r\n", kThisCall, before, not_credited, "FOO.ZIP      [4]x\r\n"},
      {"list and caller made", "FOO.ZIP      [4]x\r\n", kThisCall, after, "", "FOO.ZIP      [4]x\r\n"},
      {"another caller now", "FOO.ZIP      [4]x\r\n", kThisCall, other, perhaps, "FOO.ZIP      [4]x\r\n"},
      // The change failed and was passed over; the credit was made.
      {"caller made, list not", kList, kNone, after, "", "FOO.ZIP      [4]x\r\n"},
      // Another node raised the count since: the change is not made again.
      {"made, and another node's since", raised_twice, kThisCall, before, not_credited, raised_twice},
      // This node's last change of the list is an earlier call's.
      {"only an earlier call's made", "FOO.ZIP      [4]x\r\n", kEarlierCall, before, not_credited, raised_twice},
      // Written but never committed: undone, then made.
      {"written, not committed", "FOO.ZIP      [4]x\r\n", kUnfinished, before, not_credited,
       "FOO.ZIP      [4]x\r\n"},
  };
  for (const Case& c : cases) {
    NextCall next([&](const FakeCall& d) {
      d.drive.Write("SBBS/EXITINFO.BBS", c.caller_now.raw);
      d.drive.Write("SBBS/KESTRIX.ICL", kDownload + kUpload);
      TransferJournalRecord journal;
      journal.UserName = "JOHN DOE";
      journal.CallId = kCall;
      journal.Next = 0;
      journal.Pending = true;
      journal.CountersBefore = before.raw.substr(ExitInfoRecord::kUploads, 10);
      journal.CountersAfter = after.raw.substr(ExitInfoRecord::kUploads, 10);
      d.drive.Write("SBBS/KESTRIX.ICJ", journal.Encode());
      d.drive.Write("FILES/FILES.BBS", c.list);
      std::string list_journal = Committed("/elsewhere/NODE2", {kCall, 0});
      if (c.journal == kThisCall) list_journal += Committed(NodeOf(d), {kCall, 0});
      if (c.journal == kEarlierCall) list_journal += Committed(NodeOf(d), {kCall - 1, 0});
      if (c.journal == kUnfinished) {
        ListJournalRecord begun;
        begun.kind = ListJournalRecord::kBegin;
        begun.by = {NodeOf(d), {kCall, 0}};
        begun.from = 13;
        begun.size_before = static_cast<std::int64_t>(kList.size());
        begun.old_bytes = "[3]";
        begun.new_length = 3;
        begun.new_hash = ListBytesHash("[4]");
        list_journal += begun.Encode();
      }
      d.drive.Write("FILES/FILES.BBS.kxj", list_journal);
    });
    EXPECT_EQ(next.door.drive.Read("FILES/FILES.BBS"), c.list_after) << c.what;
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

// A start-up stopped after it wrote a line of its own: the next finds the
// line after the size SYSTEM.LOG had when the line was noted, among other
// nodes' lines, and does not write it again; a line not there it writes.
TEST(CutShort, ALineAStoppedStartUpWroteIsNotWrittenAgain) {
  const std::string earlier = LogLine("An entry before the line was noted");
  const std::string others = LogLine("Another node's entry");
  const std::string named = "Kestrix: Download-B C:\\FILES\\FOO.ZIP of a call cut short not credited to JOHN DOE";
  const std::string kept = "Kestrix: Transfer log of a call cut short kept as C:\\SBBS\\KESTRIX.IC0";
  struct Case {
    const char* what;
    bool keeping;           // stopped while keeping the log, else while naming record 0
    bool log_renamed;       // KESTRIX.ICL already has the kept name
    bool linked;            // has both names: a link made, the old name not yet removed
    std::string written;    // what SYSTEM.LOG holds after the noted size
    std::string appended;   // what the next start-up adds
    bool unreadable = false;  // SYSTEM.LOG cannot be read back: a line twice rather than none
  };
  const std::vector<Case> cases = {
      {"named", false, false, false, others + LogLine(named), LogLine(kept)},
      {"named before the noted size only", false, false, false, others, LogLine(named) + LogLine(kept)},
      {"kept and said", true, true, false, LogLine(kept) + others, ""},
      {"kept, not said", true, true, false, others, LogLine(kept)},
      {"linked, not said", true, false, true, others, LogLine(kept)},
      {"linked and said", true, false, true, LogLine(kept), ""},
      {"about to be kept", true, false, false, others, LogLine(kept)},
      {"named, the log unreadable", false, false, false, LogLine(named), LogLine(named) + LogLine(kept), true},
  };
  for (const Case& c : cases) {
    // The line noted before the size, so it counts for nothing.
    const std::string before = earlier + (c.keeping ? LogLine(kept) : LogLine(named));
    NextCall next([&](const FakeCall& d) {
      d.drive.Write("SBBS/SYSTEM.LOG", before + c.written);
      TransferJournalRecord journal;
      journal.UserName = "JOHN DOE";
      journal.LogFrom = static_cast<std::int64_t>(before.size());
      if (c.keeping) {
        journal.Next = 1;
        journal.Keeping = true;
      } else {
        journal.Pending = true;
        journal.Named = TransferJournalRecord::Naming::NotCredited;
      }
      d.drive.Write("SBBS/KESTRIX.ICJ", journal.Encode());
      d.drive.Write(c.log_renamed ? "SBBS/KESTRIX.IC0" : "SBBS/KESTRIX.ICL", kDownload);
      if (c.unreadable) d.drive.SetMode("SBBS/SYSTEM.LOG", 0200);
      if (c.linked) {
        ASSERT_EQ(d.drive.Files().Link(d.drive / "SBBS/KESTRIX.ICL", d.drive / "SBBS/KESTRIX.IC0"), 0);
      }
    });
    const auto& drive = next.door.drive;
    EXPECT_EQ(next.Log(), before + c.written + c.appended) << c.what;
    EXPECT_EQ(drive.Read("SBBS/KESTRIX.IC0"), kDownload) << c.what;
    EXPECT_FALSE(drive.Exists("SBBS/KESTRIX.IC1")) << c.what;
    EXPECT_FALSE(drive.Exists("SBBS/KESTRIX.ICL")) << c.what;
    EXPECT_FALSE(drive.Exists("SBBS/KESTRIX.ICJ")) << c.what;
  }
}

// An upload not taken by a call cut short is told by the start-up that
// finishes its log, once: a start-up stopped after writing the line finds it.
TEST(CutShort, UploadsNotTakenAreToldOnce) {
  const std::string refused = LogRecord('R', "C:\\UP\\DUP.ZIP", 'D', "     ", 0, 0, 10);
  const std::string line =
      "Kestrix: Upload-B C:\\UP\\DUP.ZIP from JOHN DOE refused: a file of that name is already there";
  const std::string kept = LogLine("Kestrix: Transfer log of a call cut short kept as C:\\SBBS\\KESTRIX.IC0");
  struct Case {
    const char* what;
    bool noted;            // a start-up noted SYSTEM.LOG's size for the line and was stopped
    std::string written;   // SYSTEM.LOG after that size
    std::string appended;  // what this start-up adds
  };
  const std::vector<Case> cases = {
      {"never reached", false, "", LogLine(line) + kept},
      {"noted, not written", true, LogLine("Another node's entry"), LogLine(line) + kept},
      {"written", true, LogLine(line), kept},
  };
  for (const Case& c : cases) {
    const std::string before = LogLine("An entry before");
    NextCall next([&](const FakeCall& d) {
      d.drive.Write("SBBS/SYSTEM.LOG", before + c.written);
      TransferJournalRecord journal;
      journal.UserName = "JOHN DOE";
      journal.Pending = c.noted;
      journal.Named = c.noted ? TransferJournalRecord::Naming::None : TransferJournalRecord::Naming::Undecided;
      journal.LogFrom = static_cast<std::int64_t>(before.size());
      d.drive.Write("SBBS/KESTRIX.ICJ", journal.Encode());
      d.drive.Write("SBBS/KESTRIX.ICL", refused);
    });
    EXPECT_EQ(next.Log(), before + c.written + c.appended) << c.what;
    EXPECT_FALSE(next.door.drive.Exists("UP/FILES.BBS")) << c.what;
  }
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
