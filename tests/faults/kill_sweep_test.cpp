// A door killed at each change it makes to the tree in a whole call with
// downloads and uploads, and the next start-up on what it left: every list
// change made exactly once, every list whole, the caller's record with the
// credits of a first part of the records, and SYSTEM.LOG naming each credit
// the caller did not get, once, in order. Then the same for that start-up
// itself, killed at each of its own changes while it finishes the log.
#include <gtest/gtest.h>

#include "tests/faults/whole_call.h"

namespace kx {
namespace {

using test::Books;
using test::Finished;
using test::NextStartUp;
using test::WholeCall;

struct Sweep {
  const char* what;
  std::string tail;        // the command tail of every door
  bool no_replace_rename;  // whether the file system has the rename that never replaces
};

// A list whose counts keep their width is changed in place: a kill leaves
// the same file, of the same length (and ReadBooks finds each line as it was
// or raised).
void ExpectChangedInPlace(const MemoryFileSystem& left, const FileInfo& before, const std::string& label) {
  FileInfo now;
  ASSERT_EQ(left.Stat("/C/CDROM/FILES.BBS", now), 0) << label;
  EXPECT_TRUE(now.SameFile(before)) << label << ": the list was replaced";
  EXPECT_EQ(now.size, before.size) << label;
}

// The whole call once: how many changes it makes, and what it leaves.
long WholeCallChanges(const Sweep& sweep, long& changes_at_child) {
  WholeCall call(sweep.tail);
  call.drive.Files().SetNoReplaceRename(sweep.no_replace_rename);
  EXPECT_TRUE(call.Run()) << call.error;
  const Books books = test::ReadBooks(call.drive);
  Finished finished;
  finished.counts = sweep.tail != "/N";
  test::ExpectFinished(books, finished, std::string(sweep.what) + ", not killed");
  changes_at_child = call.changes_at_child;
  return call.drive.Files().Changes();
}

// The door killed at its `n`th change; what it left.
std::unique_ptr<MemoryFileSystem> KilledAt(const Sweep& sweep, long n, FileInfo& in_place) {
  WholeCall call(sweep.tail);
  call.drive.Files().SetNoReplaceRename(sweep.no_replace_rename);
  EXPECT_EQ(call.drive.Files().Stat("/C/CDROM/FILES.BBS", in_place), 0);
  call.drive.Files().KillAtChange(n);
  call.Run();
  return call.drive.Files().TakeKilled();
}

void RunSweep(const Sweep& sweep) {
  long at_child = 0;
  const long changes = WholeCallChanges(sweep, at_child);
  ASSERT_GT(at_child, 0);
  ASSERT_GT(changes, at_child);
  Finished finished;
  finished.counts = sweep.tail != "/N";

  long start_up_points = 0;
  for (long n = 1; n <= changes; ++n) {
    const std::string label = std::string(sweep.what) + ", door killed at change " + std::to_string(n);
    FileInfo in_place;
    std::unique_ptr<MemoryFileSystem> left = KilledAt(sweep, n, in_place);
    ASSERT_TRUE(left) << label << ": the door made fewer changes than before";
    ExpectChangedInPlace(*left, in_place, label);
    {
      const Books killed = test::ReadBooks(test::MemoryDrive(left->Copy()));
      test::ExpectWhole(killed, label + ", before the next start-up");
    }
    finished.log_ran = n > at_child;

    // The next start-up, once to the end, then killed at each of its changes
    // and followed by another.
    NextStartUp next(left->Copy(), sweep.tail);
    ASSERT_TRUE(next.Run()) << label << ": " << next.error;
    test::ExpectFinished(test::ReadBooks(next.drive), finished, label);
    const long its_changes = next.drive.Files().Changes();
    start_up_points += its_changes;
    for (long m = 1; m <= its_changes; ++m) {
      const std::string inner = label + ", its next start-up killed at change " + std::to_string(m);
      NextStartUp killed(left->Copy(), sweep.tail);
      killed.drive.Files().KillAtChange(m);
      killed.Run();
      std::unique_ptr<MemoryFileSystem> after = killed.drive.Files().TakeKilled();
      ASSERT_TRUE(after) << inner;
      ExpectChangedInPlace(*after, in_place, inner);
      NextStartUp last(std::move(after), sweep.tail);
      ASSERT_TRUE(last.Run()) << inner << ": " << last.error;
      test::ExpectFinished(test::ReadBooks(last.drive), finished, inner);
    }
  }
  EXPECT_GT(start_up_points, 0);
  std::printf("%s: %ld changes of the door (%ld before the transfer program), %ld of the start-ups after it\n",
              sweep.what, changes, at_child, start_up_points);
}

TEST(KillSweep, AtEveryChangeOfAWholeCallAndOfTheStartUpAfterIt) { RunSweep({"a whole call", "", true}); }

// The download counts stay as they are, in the call and in the start-up
// that finishes its log; the uploads are listed and the credits named.
TEST(KillSweep, AtEveryChangeUnderNoCounts) { RunSweep({"/N", "/N", true}); }

// Without the rename that never replaces, a log is kept by a link and an
// unlink: a kill between them leaves both names.
TEST(KillSweep, AtEveryChangeWithoutTheNoReplaceRename) { RunSweep({"no RENAME_NOREPLACE", "", false}); }

}  // namespace
}  // namespace kx
