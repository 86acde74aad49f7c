// The journal beside a list: a change stopped at any point (killed, or a
// write failing) is undone by whoever takes the list's lock next, so the
// list holds the change exactly when its journal says it was committed, and
// each node's last committed change survives every other node's changes.
#include "platform/list_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostdata/files_list.h"
#include "platform/bytes.h"
#include "platform/file_lock.h"
#include "platform/fakes/memory_file_system.h"
#include "platform/runtime_error.h"
#include "tests/support/drive.h"

namespace kx {
namespace {

constexpr char kHost[] = "/C/FILES/FILES.BBS";
constexpr char kDos[] = "C:\\FILES\\FILES.BBS";
constexpr char kJournal[] = "/C/FILES/FILES.BBS.kxj";

const std::string kList =
    "TOP.ZIP      [9]a line above\r\nFOO.ZIP      [3]Nice file\r\nBAR.ZIP      Never counted\r\n\x1a";

std::optional<LockedList> OpenList(MemoryFileSystem& files) {
  return LockedList::Open(files, kHost, kDos, LockedList::IfMissing::Skip);
}

ListJournalRecord Begun(const std::string& node, ListChangeId id, std::int64_t from, std::int64_t size,
                        const std::string& old_bytes, const std::string& new_bytes) {
  ListJournalRecord r;
  r.kind = ListJournalRecord::kBegin;
  r.by = {node, id};
  r.from = from;
  r.size_before = size;
  r.old_bytes = old_bytes;
  r.new_length = static_cast<std::uint32_t>(new_bytes.size());
  r.new_hash = ListBytesHash(new_bytes);
  return r;
}

ListJournalRecord Of(ListJournalRecord::Kind kind, const std::string& node, ListChangeId id) {
  ListJournalRecord r;
  r.kind = kind;
  r.by = {node, id};
  return r;
}

TEST(ListJournal, EveryFieldAtItsOffsetAndEveryTornRecordIsTheEnd) {
  const ListJournalRecord begun =
      Begun("/srv/bbs/NODE1", {0x0102030405060708ull, 9}, (std::int64_t{3} << 32) + 5, 70000, "[9]", "[10]");
  const std::string raw = begun.Encode();
  ASSERT_EQ(raw.size(), ListJournalRecord::kHeaderSize + ListJournalRecord::kBeginSize + 14 + 3);
  EXPECT_EQ(raw.substr(0, 4), "KXLJ");
  const std::string body = raw.substr(ListJournalRecord::kHeaderSize);
  EXPECT_EQ(body.substr(ListJournalRecord::kCall, 8), "\x08\x07\x06\x05\x04\x03\x02\x01");
  EXPECT_EQ(GetS32(body, ListJournalRecord::kIndex), 9);
  EXPECT_EQ(GetU16(body, ListJournalRecord::kNodeLength), 14);
  EXPECT_EQ(GetS32(body, ListJournalRecord::kFrom + 4), 3);
  EXPECT_EQ(GetS32(body, ListJournalRecord::kSizeBefore), 70000);
  EXPECT_EQ(GetS32(body, ListJournalRecord::kOldLength), 3);
  EXPECT_EQ(GetS32(body, ListJournalRecord::kNewLength), 4);
  EXPECT_EQ(body.substr(ListJournalRecord::kBeginSize), "/srv/bbs/NODE1[9]");

  std::size_t next = 0;
  const std::optional<ListJournalRecord> back = ListJournalRecord::DecodeAt(raw, 0, next);
  ASSERT_TRUE(back);
  EXPECT_EQ(next, raw.size());
  EXPECT_EQ(back->Encode(), raw);

  const std::string journal = Of(ListJournalRecord::kCommit, "/n2", {1, 1}).Encode() + raw;
  for (std::size_t cut = 0; cut < journal.size(); ++cut) {
    const ListJournalState state = ReadListJournal(journal.substr(0, cut));
    EXPECT_FALSE(state.unfinished) << cut;
    EXPECT_LE(state.end, cut);
  }
  for (std::size_t at = 0; at < raw.size(); ++at) {
    std::string spoilt = raw;
    spoilt[at] = static_cast<char>(spoilt[at] ^ 0x20);
    EXPECT_FALSE(ListJournalRecord::DecodeAt(spoilt, 0, next)) << at;
  }
}

TEST(ListJournal, TheTableHoldsEachNodesLastCommitAndACommitOrClearEndsTheBegunChange) {
  const std::string journal =
      Of(ListJournalRecord::kCommit, "/n1", {7, 0}).Encode() + Begun("/n2", {8, 0}, 0, 10, "a", "b").Encode() +
      Of(ListJournalRecord::kCommit, "/n2", {8, 0}).Encode() + Of(ListJournalRecord::kCommit, "/n1", {7, 3}).Encode() +
      Begun("/n1", {7, 4}, 0, 10, "a", "b").Encode() + Of(ListJournalRecord::kClear, "", {7, 4}).Encode() +
      Begun("", {5, 5}, 3, 10, "", "x").Encode() + Of(ListJournalRecord::kCommit, "", {5, 5}).Encode() +
      Begun("/n2", {8, 1}, 4, 10, "", "xyz").Encode();
  const ListJournalState state = ReadListJournal(journal + "torn");
  EXPECT_EQ(state.end, journal.size());
  ASSERT_EQ(state.last.size(), 2u);
  EXPECT_EQ(state.last.at("/n1"), (ListChangeId{7, 3}));
  EXPECT_EQ(state.last.at("/n2"), (ListChangeId{8, 0}));
  ASSERT_TRUE(state.unfinished);
  EXPECT_EQ(state.unfinished->by.id, (ListChangeId{8, 1}));
  EXPECT_EQ(state.unfinished->from, 4);
}

// The changes of a list, each as one node's: a count in place, one that
// gains a digit (the line above the others grows, the list replaced), a
// count put in where there was none, an upload line before a final byte 26
// and one appended.
struct ChangeCase {
  const char* what;
  std::string before;
  std::function<std::optional<ListPatch>(const LockedList&)> patch;
  std::string after;
};

const std::string kNewLine = "NEW.ZIP      [0]New                                       \r\n";

std::vector<ChangeCase> ChangeCases() {
  const auto upload = [](const LockedList& l) {
    return std::optional<ListPatch>(UploadLinePatch(l, ListName("NEW.ZIP"), "New"));
  };
  const std::string open_end = kList.substr(0, kList.size() - 1);
  return {
      {"count in place", kList, [](const LockedList& l) { return DownloadCountPatch(l, "FOO.ZIP"); },
       "TOP.ZIP      [9]a line above\r\nFOO.ZIP      [4]Nice file\r\nBAR.ZIP      Never counted\r\n\x1a"},
      {"count gains a digit", kList, [](const LockedList& l) { return DownloadCountPatch(l, "TOP.ZIP"); },
       "TOP.ZIP      [10]a line above\r\nFOO.ZIP      [3]Nice file\r\nBAR.ZIP      Never counted\r\n\x1a"},
      {"first count", kList, [](const LockedList& l) { return DownloadCountPatch(l, "BAR.ZIP"); },
       "TOP.ZIP      [9]a line above\r\nFOO.ZIP      [3]Nice file\r\nBAR.ZIP      [1]Never counted\r\n\x1a"},
      {"upload line before the end mark", kList, upload, open_end + kNewLine + "\x1a"},
      {"upload line appended", open_end, upload, open_end + kNewLine},
  };
}

const ListChanger kNode1{"/C/SBBS/NODE1", {0xABCDEF, 4}};

// The list as the next holder of its lock finds it: the old list with no
// commit of node 1's, or the changed one with it; no file left beside.
void ExpectOldOrNew(MemoryFileSystem& files, const ChangeCase& c, const std::string& label) {
  std::optional<LockedList> list = OpenList(files);
  ASSERT_TRUE(list) << label;
  const bool committed = list->LastChange(kNode1.node) == kNode1.id;
  list.reset();
  EXPECT_EQ(files.ReadFile(kHost), committed ? c.after : c.before) << label;
  EXPECT_FALSE(files.Exists(std::string(kHost) + ".new")) << label;
  EXPECT_FALSE(files.Exists(std::string(kJournal) + ".new")) << label;
}

// A list that another node has changed before, with its journal.
std::unique_ptr<MemoryFileSystem> ListTree(const std::string& bytes) {
  auto files = std::make_unique<MemoryFileSystem>();
  files->WriteFile(kHost, bytes);
  {
    std::optional<LockedList> list = OpenList(*files);
    list->ReplaceRange(0, 0, "", {"/C/SBBS/NODE2", {1, 1}});
  }
  return files;
}

void MakeChange(MemoryFileSystem& files, const ChangeCase& c, const ListChanger& by) {
  std::optional<LockedList> list = OpenList(files);
  if (std::optional<ListPatch> p = c.patch(*list)) ApplyPatch(*list, *p, by);
}

TEST(ListJournal, AChangeKilledAtEachOfItsStepsIsUndoneByTheNextHolder) {
  for (const ChangeCase& c : ChangeCases()) {
    long changes = 0;
    {
      auto files = ListTree(c.before);
      const long before = files->Changes();
      MakeChange(*files, c, kNode1);
      changes = files->Changes() - before;
      EXPECT_EQ(files->ReadFile(kHost), c.after) << c.what;
      ExpectOldOrNew(*files, c, c.what);
    }
    for (long n = 1; n <= changes; ++n) {
      const std::string label = std::string(c.what) + ", killed at change " + std::to_string(n);
      auto files = ListTree(c.before);
      files->KillAtChange(n);
      try {
        MakeChange(*files, c, kNode1);
      } catch (const RuntimeError&) {
      }
      std::unique_ptr<MemoryFileSystem> left = files->TakeKilled();
      ASSERT_TRUE(left) << label;
      ExpectOldOrNew(*left, c, label);
      // The other node's change survives it all, and so does a change made
      // after the one undone.
      std::optional<LockedList> list = OpenList(*left);
      EXPECT_EQ(list->LastChange("/C/SBBS/NODE2"), (ListChangeId{1, 1})) << label;
      list->ReplaceRange(0, 0, "", {"/C/SBBS/NODE2", {1, 2}});
      list.reset();
      list = OpenList(*left);
      EXPECT_EQ(list->LastChange("/C/SBBS/NODE2"), (ListChangeId{1, 2})) << label;
    }
  }
}

// Each call of a change failing with each error, the disk filling at each
// byte: the change is undone there and then, or left for the next holder to
// undo, and said as a RuntimeError naming the list; or it is made and
// committed (a failed flush of the commit says so).
TEST(ListJournal, AChangeWhoseWritesFailIsUndoneOrCommitted) {
  const std::vector<FileCall> kinds = {FileCall::Open,     FileCall::Write,  FileCall::Truncate,
                                       FileCall::Sync,     FileCall::Rename, FileCall::Unlink,
                                       FileCall::Attributes, FileCall::Read, FileCall::Stat};
  for (const ChangeCase& c : ChangeCases()) {
    std::map<FileCall, long> calls;
    {
      auto files = ListTree(c.before);
      std::map<FileCall, long> before;
      for (FileCall kind : kinds) before[kind] = files->Calls(kind);
      MakeChange(*files, c, kNode1);
      for (FileCall kind : kinds) calls[kind] = files->Calls(kind) - before[kind];
    }
    const auto run = [&](const std::function<void(MemoryFileSystem&)>& fault, const std::string& label) {
      auto files = ListTree(c.before);
      fault(*files);
      try {
        MakeChange(*files, c, kNode1);
      } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find(kDos), std::string::npos) << label << ": " << e.what();
      }
      std::unique_ptr<MemoryFileSystem> next = files->Copy();
      next->SetFreeBytes(std::nullopt);
      ExpectOldOrNew(*next, c, label);
    };
    for (FileCall kind : kinds)
      for (long n = 1; n <= calls[kind]; ++n)
        for (int error : {EIO, ENOSPC})
          run([&](MemoryFileSystem& files) { files.FailCall(kind, n, error, error == ENOSPC); },
              std::string(c.what) + ", call " + std::to_string(static_cast<int>(kind)) + " #" + std::to_string(n) +
                  " fails with " + std::strerror(error));
    for (std::int64_t room = 0; room <= 400; ++room)
      run([&](MemoryFileSystem& files) { files.SetFreeBytes(room); },
          std::string(c.what) + ", " + std::to_string(room) + " bytes free");
  }
}

// Many changes by three nodes: the journal is written again as its table
// when it grows, and a kill at any change of any commit, that one included,
// loses no node's last commit.
TEST(ListJournal, StaysSmallAndKeepsEveryNodesLastChange) {
  MemoryFileSystem files;
  files.WriteFile(kHost, kList);
  const std::vector<std::string> nodes = {"/C/SBBS/NODE1", "/C/SBBS/NODE2", "/C/SBBS/NODE3"};
  std::map<std::string, ListChangeId> last;
  std::size_t largest = 0;
  long rewrites = 0;
  const ChangeCase upload = ChangeCases()[3];
  for (std::uint32_t k = 0; k < 200; ++k) {
    const ListChanger by{nodes[k % 3], {k % 3, k}};
    // A kill at each change of this one first, on a copy.
    long changes = 0;
    {
      auto copy = files.Copy();
      const long before = copy->Changes();
      MakeChange(*copy, upload, by);
      changes = copy->Changes() - before;
      rewrites += copy->Calls(FileCall::Rename) > 0 && copy->ReadFile(kJournal).size() < 1024;
    }
    for (long n = 1; n <= changes; ++n) {
      const std::string label = std::to_string(k) + ", killed at change " + std::to_string(n);
      auto copy = files.Copy();
      copy->KillAtChange(n);
      try {
        MakeChange(*copy, upload, by);
      } catch (const RuntimeError&) {
      }
      std::unique_ptr<MemoryFileSystem> left = copy->TakeKilled();
      ASSERT_TRUE(left) << label;
      std::optional<LockedList> list = OpenList(*left);
      for (const auto& [node, id] : last) {
        if (node == by.node) continue;
        EXPECT_EQ(list->LastChange(node), id) << label;
      }
      const bool committed = list->LastChange(by.node) == by.id;
      list.reset();
      EXPECT_EQ(left->ReadFile(kHost).find("NEW.ZIP") != std::string::npos, committed) << label;
      EXPECT_FALSE(left->Exists(std::string(kJournal) + ".new")) << label;
    }
    MakeChange(files, ChangeCases()[k % 2], by);
    last[by.node] = by.id;
    largest = std::max(largest, files.ReadFile(kJournal).size());
  }
  EXPECT_GT(rewrites, 0);
  EXPECT_LT(largest, 8192u + 512u);
  std::optional<LockedList> list = OpenList(files);
  for (const auto& [node, id] : last) EXPECT_EQ(list->LastChange(node), id);
  EXPECT_FALSE(list->LastChange(nodes[0] + "X"));
}

// A journal that is a link, leading to a file or nowhere, is never written
// through: the list is not changed, and the error names it.
TEST(ListJournal, AJournalThatIsALinkIsNeverWrittenThrough) {
  for (const bool target_there : {true, false}) {
    MemoryFileSystem files;
    files.WriteFile(kHost, kList);
    if (target_there) files.WriteFile("/C/ELSEWHERE", "not a journal");
    files.MakeSymlink("/C/ELSEWHERE", kJournal);
    try {
      MakeChange(files, ChangeCases()[0], kNode1);
      ADD_FAILURE() << "changed through a link";
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find(kDos), std::string::npos) << e.what();
    }
    EXPECT_EQ(files.ReadFile(kHost), kList);
    EXPECT_EQ(files.Exists("/C/ELSEWHERE") ? files.ReadFile("/C/ELSEWHERE") : "", target_there ? "not a journal" : "");
  }
}

// Every node that may change the list may write its journal, and the journal
// shows no more than the list does.
TEST(ListJournal, TheJournalTakesTheListsMode) {
  for (std::uint32_t mode : {0640u, 0666u, 0600u}) {
    MemoryFileSystem files;
    files.WriteFile(kHost, kList, mode);
    MakeChange(files, ChangeCases()[0], kNode1);
    FileInfo info;
    ASSERT_EQ(files.Stat(kJournal, info), 0);
    EXPECT_EQ(info.mode, mode);
  }
}

}  // namespace
}  // namespace kx
