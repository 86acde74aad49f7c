// A whole call whose writes fail, one point at a time: each change of the
// tree failed with each error a disk gives (a full disk failing every write
// after it), a disk that fills in the middle of a write, and a file size
// limit. Every file stays whole; a list that cannot be changed is named in
// SYSTEM.LOG and passed over; any other failure ends the door with a
// run-time error naming the file; and with room again the next start-up
// finishes the log exactly once.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "hostdata/transfer_journal.h"
#include "tests/faults/whole_call.h"

namespace kx {
namespace {

using test::Books;
using test::Finished;
using test::NextStartUp;
using test::WholeCall;

// Right after the failing call: each file whole. A door that ended as a
// call ends credited every record and deleted the log, and any list it
// could not change it named.
void ExpectAfterTheFailure(const WholeCall& call, bool ended, const std::string& label) {
  const Books b = test::ReadBooks(call.drive);
  test::ExpectWhole(b, label);
  for (const std::string& name : b.left) EXPECT_FALSE(name.ends_with(".new")) << label << ": " << test::Describe(b);
  if (!ended) {
    EXPECT_NE(call.error.find("C:\\"), std::string::npos) << label << ": " << call.error;
    return;
  }
  if (call.child.runs.empty()) return;
  EXPECT_TRUE(b.left.empty()) << label << ": " << test::Describe(b);
  EXPECT_EQ(b.given, test::kCallCredits) << label << ": " << test::Describe(b);
  EXPECT_EQ(b.call_lines, test::CallLines().size()) << label << ": " << test::Describe(b);
  for (std::size_t c = 0; c < test::kCallCredits; ++c) {
    if (b.made[c] == test::kNotMade) {
      EXPECT_TRUE(b.not_updated.count(test::Credits()[c].dos_list)) << label << ": credit " << c << " not named";
    }
  }
}

// The next call's start-up with room again, on what the failing door left.
void ExpectFinishedWithRoomAgain(const WholeCall& call, const std::string& label) {
  NextStartUp next(call.drive.Files().Copy());
  next.drive.Files().SetFreeBytes(std::nullopt);
  ASSERT_TRUE(next.Run()) << label << ": " << next.error;
  Finished finished;
  finished.log_ran = !call.child.runs.empty();
  finished.all_made = false;
  test::ExpectFinished(test::ReadBooks(next.drive), finished, label);
}

// One call with `fault` set on its file system before it starts; returns
// whether it ended as a call ends.
bool RunFaulted(const std::function<void(WholeCall&)>& fault, const std::string& label) {
  WholeCall call;
  fault(call);
  bool ended = false;
  try {
    ended = call.Run();
  } catch (const std::exception& e) {
    ADD_FAILURE() << label << ": " << e.what();
    return false;
  }
  ExpectAfterTheFailure(call, ended, label);
  ExpectFinishedWithRoomAgain(call, label);
  return ended;
}

struct PointKind {
  FileCall call;
  const char* name;
  std::vector<int> errors;
};

// Every kind of call that changes the tree, and the flush, with the errors
// each can meet; a full disk fails every later call of the kind too.
const std::vector<PointKind>& Kinds() {
  static const std::vector<int> all = {ENOSPC, EIO, EFBIG, EACCES, EROFS};
  static const std::vector<int> no_size = {ENOSPC, EIO, EACCES, EROFS};
  static const std::vector<PointKind> kinds = {
      {FileCall::Write, "write", all},
      {FileCall::Truncate, "truncate", all},
      {FileCall::Open, "open", no_size},
      {FileCall::Sync, "sync", no_size},
      {FileCall::Rename, "rename", no_size},
      {FileCall::Link, "link", no_size},
      {FileCall::Unlink, "unlink", no_size},
      {FileCall::MakeDir, "mkdir", no_size},
      {FileCall::Attributes, "mode or owner", no_size},
  };
  return kinds;
}

std::string Failing(const PointKind& kind, long n, int error) {
  return std::string(kind.name) + " " + std::to_string(n) + " fails with " + ::strerrorname_np(error) +
         (error == ENOSPC ? ", and every later one" : "");
}

TEST(WriteFaults, EachChangeOfAWholeCallFailsWithEachError) {
  const std::vector<PointKind>& kinds = Kinds();
  std::map<FileCall, long> points;
  {
    WholeCall call;
    ASSERT_TRUE(call.Run()) << call.error;
    for (const PointKind& kind : kinds) points[kind.call] = call.drive.Files().Calls(kind.call);
  }
  long runs = 0, failures = 0;
  for (const PointKind& kind : kinds) {
    for (long n = 1; n <= points[kind.call]; ++n) {
      for (int error : kind.errors) {
        const std::string label = Failing(kind, n, error);
        const bool ended = RunFaulted(
            [&](WholeCall& call) { call.drive.Files().FailCall(kind.call, n, error, error == ENOSPC); }, label);
        ++runs;
        failures += !ended;
      }
    }
  }
  EXPECT_GT(failures, 0);
  std::printf("%ld failing calls:", runs);
  for (const PointKind& kind : kinds) std::printf(" %s %ld", kind.name, points[kind.call]);
  std::printf("; %ld ended in a run-time error\n", failures);
}

// Every byte of room the door could need, from none on (the transfer
// program's log aside): each write that does not fit takes what does and the
// next fails, the torn line a full disk leaves.
TEST(WriteFaults, TheDiskFillsAtEachByteOfTheCall) {
  std::int64_t needed = 0;
  {
    WholeCall call;
    const std::int64_t before = test::TotalBytes(call.drive);
    ASSERT_TRUE(call.Run()) << call.error;
    // The journal is there while the log is read, and a list and its
    // replacement while one is replaced.
    needed = test::TotalBytes(call.drive) - before + static_cast<std::int64_t>(TransferJournalRecord::kSize) +
             static_cast<std::int64_t>(test::FilesList({}).size());
  }
  long failures = 0;
  bool last_ended = false;
  for (std::int64_t room = 0; room <= needed; ++room) {
    last_ended = RunFaulted(
        [&](WholeCall& call) {
          const std::int64_t start = test::TotalBytes(call.drive);
          call.drive.Files().SetFreeBytes(room);
          call.after_child = [&call, room, start] {
            const std::int64_t used =
                test::TotalBytes(call.drive) - start - static_cast<std::int64_t>(test::WholeCallLog().size());
            call.drive.Files().SetFreeBytes(std::max<std::int64_t>(room - used, 0));
          };
        },
        std::to_string(room) + " bytes free");
    failures += !last_ended;
  }
  EXPECT_GT(failures, 0);
  EXPECT_TRUE(last_ended);
  std::printf("%lld sizes of free room, %ld ended in a run-time error\n", static_cast<long long>(needed) + 1, failures);
}

// A file size limit (ulimit -f) at each size a file of the call reaches.
TEST(WriteFaults, AFileSizeLimitAtEachSize) {
  std::int64_t largest = 0;
  {
    WholeCall call;
    ASSERT_TRUE(call.Run()) << call.error;
    for (const auto& [name, bytes] : call.drive.FilesBelow())
      largest = std::max(largest, static_cast<std::int64_t>(bytes.size()));
  }
  long failures = 0;
  bool last_ended = false;
  for (std::int64_t limit = 0; limit <= largest; ++limit) {
    last_ended = RunFaulted([&](WholeCall& call) { call.drive.Files().SetFileSizeLimit(limit); },
                            "files limited to " + std::to_string(limit) + " bytes");
    failures += !last_ended;
  }
  EXPECT_GT(failures, 0);
  EXPECT_TRUE(last_ended);
  std::printf("%lld limits, %ld ended in a run-time error\n", static_cast<long long>(largest) + 1, failures);
}

// The start-up that finishes a log a killed call left, its writes failing
// in the same way: what it could not do the start-up after it does, with room
// again.
TEST(WriteFaults, EachChangeOfTheStartUpThatFinishesALog) {
  long door_changes = 0, at_child = 0;
  {
    WholeCall call;
    ASSERT_TRUE(call.Run()) << call.error;
    door_changes = call.drive.Files().Changes();
    at_child = call.changes_at_child;
  }
  long runs = 0, failures = 0;
  // Killed as soon as the transfer program had left its log, and half way
  // through crediting it.
  for (const long killed_at : {at_child + 1, (at_child + door_changes) / 2}) {
    WholeCall call;
    call.drive.Files().KillAtChange(killed_at);
    call.Run();
    const std::unique_ptr<MemoryFileSystem> left = call.drive.Files().TakeKilled();
    ASSERT_TRUE(left);
    std::map<FileCall, long> points;
    {
      NextStartUp next(left->Copy());
      ASSERT_TRUE(next.Run()) << next.error;
      for (const PointKind& kind : Kinds()) points[kind.call] = next.drive.Files().Calls(kind.call);
    }
    const auto finish = [&](const std::function<void(MemoryFileSystem&)>& fault, const std::string& label) {
      NextStartUp failing(left->Copy());
      fault(failing.drive.Files());
      failures += !failing.Run();
      ++runs;
      test::ExpectWhole(test::ReadBooks(failing.drive), label);
      NextStartUp next(failing.drive.Files().Copy());
      next.drive.Files().SetFreeBytes(std::nullopt);
      ASSERT_TRUE(next.Run()) << label << ": " << next.error;
      Finished finished;
      finished.all_made = false;
      test::ExpectFinished(test::ReadBooks(next.drive), finished, label);
    };
    const std::string killed = "door killed at change " + std::to_string(killed_at) + ", start-up's ";
    for (const PointKind& kind : Kinds())
      for (long n = 1; n <= points[kind.call]; ++n)
        for (int error : kind.errors)
          finish([&](MemoryFileSystem& files) { files.FailCall(kind.call, n, error, error == ENOSPC); },
                 killed + Failing(kind, n, error));
    for (std::int64_t room = 0; room <= 1024; ++room)
      finish([&](MemoryFileSystem& files) { files.SetFreeBytes(room); },
             killed + "disk with " + std::to_string(room) + " bytes free");
  }
  EXPECT_GT(failures, 0);
  std::printf("%ld failing start-ups, %ld ended in a run-time error\n", runs, failures);
}

}  // namespace
}  // namespace kx
