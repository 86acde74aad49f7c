#include "platform/file_lock.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace kx {

namespace {

// Copies `count` bytes, or all up to the end when `count` is negative, from
// `in` at `from` to `out` at `to`: 0, or the negated errno. The kernel
// copies where the file system lets it; elsewhere the bytes go through one
// piece of memory.
int CopyRange(FileSystem& files, int in, std::int64_t from, int out, std::int64_t to, std::int64_t count) {
  constexpr std::size_t kPiece = 65536;
  constexpr std::int64_t kKernelStep = std::int64_t{1} << 30;
  bool in_kernel = true;
  std::vector<char> piece;
  while (count != 0) {
    const auto want = static_cast<std::size_t>(count < 0 ? kKernelStep : std::min(count, kKernelStep));
    long long n;
    if (in_kernel) {
      n = files.CopyRange(in, from, out, to, want);
      if (n < 0 && n != -EINTR) {
        in_kernel = false;
        continue;
      }
    } else {
      piece.resize(kPiece);
      n = files.ReadAt(in, from, std::span<char>(piece.data(), std::min(want, kPiece)));
      if (n > 0) {
        if (const int r = WriteAll(files, out, std::string_view(piece.data(), static_cast<std::size_t>(n)), to); r != 0)
          return r;
      }
      if (n < 0 && n != -EINTR) return static_cast<int>(n);
    }
    if (n < 0) continue;
    // The end of the list: short only when the whole rest was asked for.
    if (n == 0) return count < 0 ? 0 : -EIO;
    from += n;
    to += n;
    if (count > 0) count -= n;
  }
  return 0;
}

// Only root may keep another user as the owner; the group is kept where we
// may set it. Neither is worth failing the update for.
void KeepOwner(FileSystem& files, int fd, const FileInfo& info) {
  if (files.SetOwner(fd, info.owner, info.group) == 0) return;
  files.SetOwner(fd, static_cast<std::uint32_t>(-1), info.group);
}

// Past this size the journal is written again as its table alone.
constexpr std::size_t kJournalRewriteAt = 8192;

// A file a change left beside the list, gone once that change is undone.
void RemoveLeftOver(FileSystem& files, const std::string& path) {
  FileInfo info;
  if (files.LinkStat(path, info) == 0) files.Unlink(path);
}

}  // namespace

LockedList::LockedList(FileSystem& files, int fd, std::string dos_path, std::string host_path)
    : files_(&files), fd_(fd), dos_path_(std::move(dos_path)), host_path_(std::move(host_path)) {}

LockedList::LockedList(LockedList&& other) noexcept
    : files_(other.files_),
      fd_(std::exchange(other.fd_, -1)),
      dos_path_(std::move(other.dos_path_)),
      host_path_(std::move(other.host_path_)),
      journal_fd_(std::exchange(other.journal_fd_, -1)),
      journal_size_(other.journal_size_),
      journal_(std::move(other.journal_)) {}

LockedList& LockedList::operator=(LockedList&& other) noexcept {
  if (this != &other) {
    Release();
    files_ = other.files_;
    fd_ = std::exchange(other.fd_, -1);
    dos_path_ = std::move(other.dos_path_);
    host_path_ = std::move(other.host_path_);
    journal_fd_ = std::exchange(other.journal_fd_, -1);
    journal_size_ = other.journal_size_;
    journal_ = std::move(other.journal_);
  }
  return *this;
}

LockedList::~LockedList() { Release(); }

void LockedList::Release() {
  if (journal_fd_ >= 0) files_->Close(journal_fd_);
  journal_fd_ = -1;
  if (fd_ >= 0) files_->Close(fd_);
  fd_ = -1;
}

void LockedList::Fail(const char* what, const std::string& host, int err) const {
  FileFailure(what, dos_path_, host, err);
}

std::optional<LockedList> LockedList::Open(const DosPaths& paths, const std::string& dos_path, IfMissing if_missing) {
  return Open(paths.Files(), paths.ToHost(dos_path), dos_path, if_missing);
}

std::optional<LockedList> LockedList::Open(FileSystem& files, const std::string& host, const std::string& dos_path,
                                           IfMissing if_missing, std::string* real) {
  using namespace open_flag;
  const int flags = kReadWrite | (if_missing == IfMissing::Create ? kCreate : 0);
  for (;;) {
    const int fd = files.Open(host, flags, 0666);
    if (fd < 0) {
      if (fd == -ENOENT && if_missing == IfMissing::Skip) return std::nullopt;
      FileFailure("cannot open the list", dos_path, host, -fd);
    }
    const auto fail = [&](const char* what, int err) {
      files.Close(fd);
      FileFailure(what, dos_path, host, err);
    };
    FileInfo held, named;
    if (const int r = files.StatFd(fd, held); r != 0) fail("cannot read the list", -r);
    // A list without any write permission is read-only to the door, as a
    // DOS read-only attribute was, even where root could write it.
    if ((held.mode & 0222) == 0) fail("cannot open the list", EACCES);
    if (const int r = files.Lock(fd, true); r != 0) fail("cannot lock the list", -r);
    if (const int r = files.StatFd(fd, held); r != 0) fail("cannot read the list", -r);
    if (files.Stat(host, named) == 0 && named.SameFile(held)) {
      // The journal and anything written beside go by the list's real path.
      FileInfo known;
      const bool still = real && !real->empty() && files.Stat(*real, known) == 0 && known.SameFile(held);
      std::string path = still ? *real : RealPath(files, host).value_or(host);
      if (real) *real = path;
      LockedList list(files, fd, dos_path, std::move(path));
      list.Recover();
      return list;
    }
    // Replaced or removed while we waited: the lock is on a file nobody reads.
    files.Close(fd);
  }
}

std::int64_t LockedList::Size() const {
  FileInfo info;
  if (const int r = files_->StatFd(fd_, info); r != 0) Fail("cannot read the list", host_path_, -r);
  return info.size;
}

std::size_t LockedList::ReadAt(std::int64_t offset, std::span<char> into) const {
  std::size_t got = 0;
  while (got < into.size()) {
    const long long n = files_->ReadAt(fd_, offset + static_cast<std::int64_t>(got), into.subspan(got));
    if (n == -EINTR) continue;
    if (n < 0) Fail("cannot read the list", host_path_, static_cast<int>(-n));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::optional<ListChangeId> LockedList::LastChange(const std::string& node) const {
  const auto it = journal_.last.find(node);
  if (it == journal_.last.end()) return std::nullopt;
  return it->second;
}

void LockedList::Append(std::string_view bytes, const ListChanger& by) {
  const std::int64_t size = Size();
  ReplaceRange(size, size, bytes, by);
}

void LockedList::ReplaceRange(std::int64_t from, std::int64_t to, std::string_view bytes, const ListChanger& by) {
  if (journal_.unfinished) Abandon(true);
  FileInfo info;
  if (const int r = files_->StatFd(fd_, info); r != 0) Fail("cannot read the list", host_path_, -r);
  if (from < 0 || from > to || to > info.size) Fail("cannot replace the list", host_path_, EINVAL);

  ListJournalRecord begun;
  begun.kind = ListJournalRecord::kBegin;
  begun.by = by;
  begun.from = from;
  begun.size_before = info.size;
  begun.old_bytes.resize(static_cast<std::size_t>(to - from));
  begun.old_bytes.resize(ReadAt(from, begun.old_bytes));
  begun.new_length = static_cast<std::uint32_t>(bytes.size());
  begun.new_hash = ListBytesHash(bytes);
  // Written before the list changes, so whoever reads the list after a kill
  // at any write finds the change to undo.
  AddRecord(begun);
  journal_.unfinished = begun;
  try {
    Write(from, to, bytes);
    Commit(by);
  } catch (const RuntimeError&) {
    Abandon(false);
    throw;
  }
}

void LockedList::Write(std::int64_t from, std::int64_t to, std::string_view bytes) {
  if (to - from == static_cast<std::int64_t>(bytes.size()))
    WriteInPlace(from, bytes);
  else if (from == to && from == Size())
    WriteAtEnd(bytes);
  else
    WriteBeside(from, to, bytes);
}

void LockedList::WriteInPlace(std::int64_t from, std::string_view bytes) {
  if (const int r = WriteAll(*files_, fd_, bytes, from); r != 0) Fail("cannot write the list", host_path_, -r);
}

void LockedList::WriteAtEnd(std::string_view bytes) {
  const std::int64_t size = Size();
  if (const int r = WriteAll(*files_, fd_, bytes, size); r != 0) {
    // The failed write is the error worth reporting, not this one.
    files_->Truncate(fd_, size);
    Fail("cannot write the list", host_path_, -r);
  }
}

void LockedList::WriteBeside(std::int64_t from, std::int64_t to, std::string_view bytes) {
  FileInfo info;
  if (const int r = files_->StatFd(fd_, info); r != 0) Fail("cannot read the list", host_path_, -r);
  using namespace open_flag;
  const std::string beside = host_path_ + ".new";
  const int fd = files_->Open(beside, kReadWrite | kCreate | kTruncate, 0600);
  if (fd < 0) Fail("cannot write beside the list", beside, -fd);
  const std::int64_t tail_at = from + static_cast<std::int64_t>(bytes.size());
  // Locked before it takes the name, so the lock never lapses.
  int r = files_->Lock(fd, false);
  if (r == 0) r = CopyRange(*files_, fd_, 0, fd, 0, from);
  if (r == 0) r = WriteAll(*files_, fd, bytes, from);
  if (r == 0) r = CopyRange(*files_, fd_, to, fd, tail_at, -1);
  if (r == 0) r = files_->SetMode(fd, info.mode & 07777);
  if (r == 0) KeepOwner(*files_, fd, info);
  if (r == 0) r = files_->Sync(fd);
  if (r == 0) r = files_->Rename(beside, host_path_, true);
  if (r != 0) {
    files_->Close(fd);
    files_->Unlink(beside);
    Fail("cannot replace the list", host_path_, -r);
  }
  files_->Close(fd_);
  fd_ = fd;
}

void LockedList::Recover() {
  using namespace open_flag;
  const std::string path = JournalPath();
  // Never through a link: the journal is written where it stands.
  const int fd = files_->Open(path, kReadWrite | kNoFollow, 0);
  if (fd == -ENOENT) return;
  if (fd < 0) Fail("cannot open the journal of the list", path, -fd);
  journal_fd_ = fd;
  FileInfo info;
  if (const int r = files_->StatFd(fd, info); r != 0) Fail("cannot read the journal of the list", path, -r);
  std::string raw(static_cast<std::size_t>(std::max<std::int64_t>(info.size, 0)), '\0');
  std::size_t got = 0;
  while (got < raw.size()) {
    const long long n = files_->ReadAt(fd, static_cast<std::int64_t>(got), std::span<char>(raw).subspan(got));
    if (n == -EINTR) continue;
    if (n < 0) Fail("cannot read the journal of the list", path, static_cast<int>(-n));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  raw.resize(got);
  journal_ = ReadListJournal(raw);
  journal_size_ = raw.size();
  // Before anything else happens to the list.
  if (journal_.unfinished) Abandon(true);
}

void LockedList::Abandon(bool must) {
  try {
    UndoChange(*journal_.unfinished);
    ListJournalRecord cleared;
    cleared.kind = ListJournalRecord::kClear;
    cleared.by.id = journal_.unfinished->by.id;
    AddRecord(cleared);
    journal_.unfinished.reset();
  } catch (const RuntimeError&) {
    // What is left, the next holder of the lock undoes.
    if (must) throw;
  }
}

void LockedList::UndoChange(const ListJournalRecord& begun) {
  RemoveLeftOver(*files_, host_path_ + ".new");
  RemoveLeftOver(*files_, JournalPath() + ".new");
  // No change of ours was ever there.
  if (begun.from < 0 || begun.size_before < begun.from) return;
  const std::int64_t size = Size();
  const auto old_length = static_cast<std::int64_t>(begun.old_bytes.size());
  const auto new_length = static_cast<std::int64_t>(begun.new_length);
  if (old_length == new_length) {
    // Written in place: whatever stands there now, torn or whole, gives way
    // to the old bytes.
    if (begun.from + old_length > size) return;
    std::string now(begun.old_bytes.size(), '\0');
    if (ReadAt(begun.from, now) == now.size() && now == begun.old_bytes) return;
    WriteInPlace(begun.from, begun.old_bytes);
  } else if (begun.from == begun.size_before && old_length == 0) {
    // Appended: nobody else changed the list while the change stood, so
    // anything past the old end is the change's.
    if (size <= begun.size_before) return;
    if (const int r = files_->Truncate(fd_, begun.size_before); r != 0) Fail("cannot write the list", host_path_, -r);
  } else {
    // Replaced whole by a rename: the new list or the old one stands.
    if (size != begun.size_before - old_length + new_length) return;
    std::string now(begun.new_length, '\0');
    if (ReadAt(begun.from, now) != now.size() || ListBytesHash(now) != begun.new_hash) return;
    WriteBeside(begun.from, begun.from + new_length, begun.old_bytes);
    return;
  }
  if (const int r = files_->Sync(fd_); r != 0) Fail("cannot flush the list", host_path_, -r);
}

void LockedList::OpenJournalToWrite() {
  if (journal_fd_ >= 0) return;
  using namespace open_flag;
  const std::string path = JournalPath();
  const int fd = files_->Open(path, kReadWrite | kCreate | kNoFollow, 0666);
  if (fd < 0) Fail("cannot create the journal of the list", path, -fd);
  journal_fd_ = fd;
  journal_size_ = 0;
  journal_.end = 0;
  // Every node that may change the list may write its journal, and it
  // shows no more of the list than the list does.
  FileInfo info;
  if (files_->StatFd(fd_, info) == 0) {
    files_->SetMode(fd, info.mode & 0666);
    KeepOwner(*files_, fd, info);
  }
}

void LockedList::AddRecord(const ListJournalRecord& record) {
  OpenJournalToWrite();
  const std::string bytes = record.Encode();
  const std::size_t at = journal_.end;
  if (const int r = WriteAll(*files_, journal_fd_, bytes, static_cast<std::int64_t>(at)); r != 0) {
    files_->Truncate(journal_fd_, static_cast<std::int64_t>(at));
    journal_size_ = std::min(journal_size_, at);
    Fail("cannot write the journal of the list", JournalPath(), -r);
  }
  const std::size_t end = at + bytes.size();
  // Bytes of a record a failure left torn behind it.
  if (journal_size_ > end && files_->Truncate(journal_fd_, static_cast<std::int64_t>(end)) == 0) journal_size_ = end;
  journal_size_ = std::max(journal_size_, end);
  journal_.end = end;
}

bool LockedList::RewriteJournal(const std::string& records) {
  using namespace open_flag;
  const std::string path = JournalPath();
  const std::string beside = path + ".new";
  const int fd = files_->Open(beside, kReadWrite | kCreate | kTruncate | kNoFollow, 0600);
  if (fd < 0) return false;
  FileInfo info;
  int r = files_->StatFd(fd_, info);
  if (r == 0) r = files_->SetMode(fd, info.mode & 0666);
  if (r == 0) KeepOwner(*files_, fd, info);
  if (r == 0) r = WriteAll(*files_, fd, records, 0);
  if (r == 0) r = files_->Sync(fd);
  if (r == 0) r = files_->Rename(beside, path, true);
  if (r != 0) {
    files_->Close(fd);
    files_->Unlink(beside);
    return false;
  }
  files_->Close(journal_fd_);
  journal_fd_ = fd;
  journal_size_ = records.size();
  journal_.end = records.size();
  return true;
}

void LockedList::Commit(const ListChanger& by) {
  std::map<std::string, ListChangeId> last = journal_.last;
  if (!by.node.empty()) last[by.node] = by.id;
  bool rewritten = false;
  if (journal_.end >= kJournalRewriteAt) {
    std::string records;
    for (const auto& [node, id] : last) {
      ListJournalRecord committed;
      committed.kind = ListJournalRecord::kCommit;
      committed.by = {node, id};
      records += committed.Encode();
    }
    // Renamed over the journal once on the disk: that is the commit.
    rewritten = RewriteJournal(records);
  }
  if (!rewritten) {
    ListJournalRecord committed;
    committed.kind = ListJournalRecord::kCommit;
    committed.by = by;
    AddRecord(committed);
  }
  journal_.last = std::move(last);
  journal_.unfinished.reset();
}

void LockedList::Flush(FileSystem& files, const std::string& real_path, const std::string& dos_path) {
  for (const std::string& path : {real_path, real_path + ".kxj"}) {
    const int fd = files.Open(path, open_flag::kRead, 0);
    // Gone (a journal never made): nothing of it to flush.
    if (fd == -ENOENT) continue;
    if (fd < 0) FileFailure("cannot flush the list", dos_path, path, -fd);
    const int r = files.Sync(fd);
    files.Close(fd);
    if (r != 0 && r != -EINVAL) FileFailure("cannot flush the list", dos_path, path, -r);
  }
}

}  // namespace kx
