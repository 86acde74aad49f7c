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

}  // namespace

LockedList::LockedList(FileSystem& files, int fd, std::string dos_path, std::string host_path)
    : files_(&files), fd_(fd), dos_path_(std::move(dos_path)), host_path_(std::move(host_path)) {}

LockedList::LockedList(LockedList&& other) noexcept
    : files_(other.files_),
      fd_(std::exchange(other.fd_, -1)),
      dos_path_(std::move(other.dos_path_)),
      host_path_(std::move(other.host_path_)) {}

LockedList& LockedList::operator=(LockedList&& other) noexcept {
  if (this != &other) {
    Release();
    files_ = other.files_;
    fd_ = std::exchange(other.fd_, -1);
    dos_path_ = std::move(other.dos_path_);
    host_path_ = std::move(other.host_path_);
  }
  return *this;
}

LockedList::~LockedList() { Release(); }

void LockedList::Release() {
  if (fd_ >= 0) files_->Close(fd_);
  fd_ = -1;
}

std::optional<LockedList> LockedList::Open(const DosPaths& paths, const std::string& dos_path, IfMissing if_missing) {
  return Open(paths.Files(), paths.ToHost(dos_path), dos_path, if_missing);
}

std::optional<LockedList> LockedList::Open(FileSystem& files, const std::string& host, const std::string& dos_path,
                                           IfMissing if_missing) {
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
    if (files.Stat(host, named) == 0 && named.SameFile(held))
      return LockedList(files, fd, dos_path, RealPath(files, host).value_or(host));
    // Replaced or removed while we waited: the lock is on a file nobody reads.
    files.Close(fd);
  }
}

std::int64_t LockedList::Size() const {
  FileInfo info;
  if (const int r = files_->StatFd(fd_, info); r != 0) FileFailure("cannot read the list", dos_path_, host_path_, -r);
  return info.size;
}

std::size_t LockedList::ReadAt(std::int64_t offset, std::span<char> into) const {
  std::size_t got = 0;
  while (got < into.size()) {
    const long long n = files_->ReadAt(fd_, offset + static_cast<std::int64_t>(got), into.subspan(got));
    if (n == -EINTR) continue;
    if (n < 0) FileFailure("cannot read the list", dos_path_, host_path_, static_cast<int>(-n));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void LockedList::Append(std::string_view bytes) {
  const std::int64_t size = Size();
  if (const int r = WriteAll(*files_, fd_, bytes, size); r != 0) {
    // The failed write is the error worth reporting, not this one.
    files_->Truncate(fd_, size);
    FileFailure("cannot write the list", dos_path_, host_path_, -r);
  }
}

void LockedList::ReplaceRange(std::int64_t from, std::int64_t to, std::string_view bytes) {
  FileInfo info;
  if (const int r = files_->StatFd(fd_, info); r != 0) FileFailure("cannot read the list", dos_path_, host_path_, -r);
  if (from < 0 || from > to || to > info.size) FileFailure("cannot replace the list", dos_path_, host_path_, EINVAL);
  if (to - from == static_cast<std::int64_t>(bytes.size())) {
    if (const int r = WriteAll(*files_, fd_, bytes, from); r != 0)
      FileFailure("cannot write the list", dos_path_, host_path_, -r);
    return;
  }
  using namespace open_flag;
  const std::string beside = host_path_ + ".new";
  const int fd = files_->Open(beside, kReadWrite | kCreate | kTruncate, 0600);
  if (fd < 0) FileFailure("cannot write beside the list", dos_path_, beside, -fd);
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
    FileFailure("cannot replace the list", dos_path_, host_path_, -r);
  }
  files_->Close(fd_);
  fd_ = fd;
}

}  // namespace kx
