#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/runtime_error.h"

namespace kx {

namespace {

bool LockWhole(int fd, bool wait) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  int r;
  do {
    r = fcntl(fd, wait ? F_SETLKW : F_SETLK, &lock);
  } while (r < 0 && errno == EINTR);
  return r == 0;
}

bool WriteAll(int fd, std::string_view bytes, off_t at) {
  while (!bytes.empty()) {
    ssize_t n = pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  return true;
}

// Copies `count` bytes, or all up to the end when `count` is negative, from
// `in` at `from` to `out` at `to`. The kernel copies where the file system
// lets it; elsewhere the bytes go through one piece of memory.
bool CopyRange(int in, off_t from, int out, off_t to, std::int64_t count) {
  constexpr std::size_t kPiece = 65536;
  constexpr std::int64_t kKernelStep = std::int64_t{1} << 30;
  bool in_kernel = true;
  std::vector<char> piece;
  while (count != 0) {
    const auto want = static_cast<std::size_t>(count < 0 ? kKernelStep : std::min(count, kKernelStep));
    ssize_t n;
    if (in_kernel) {
      n = copy_file_range(in, &from, out, &to, want, 0);
      if (n < 0 && errno != EINTR) {
        in_kernel = false;
        continue;
      }
    } else {
      piece.resize(kPiece);
      n = pread(in, piece.data(), std::min(want, kPiece), from);
      if (n > 0) {
        if (!WriteAll(out, std::string_view(piece.data(), static_cast<std::size_t>(n)), to)) return false;
        from += n;
        to += n;
      }
      if (n < 0 && errno != EINTR) return false;
    }
    if (n < 0) continue;
    // The end of the list: short only when the whole rest was asked for.
    if (n == 0) return count < 0;
    if (count > 0) count -= n;
  }
  return true;
}

// "cannot lock the list /host/FILES.BBS: reason; DOS path: C:\FILES\FILES.BBS".
[[noreturn]] void Fail(const std::string& what, const std::string& dos_path, const std::string& host_path, int err) {
  throw RuntimeError(what + " " + host_path + ": " + std::strerror(err) + "; DOS path", dos_path);
}

// A list that is a symbolic link is replaced where the link leads, so the
// link stays a link.
std::string RealPath(const std::string& host) {
  char* real = realpath(host.c_str(), nullptr);
  if (!real) return host;
  std::string out = real;
  free(real);
  return out;
}

// Only root may keep another user as the owner; the group is kept where we
// may set it. Neither is worth failing the update for.
void KeepOwner(int fd, const struct stat& st) {
  if (fchown(fd, st.st_uid, st.st_gid) == 0) return;
  [[maybe_unused]] const int group_only = fchown(fd, static_cast<uid_t>(-1), st.st_gid);
}

}  // namespace

LockedList::LockedList(int fd, std::string dos_path, std::string host_path)
    : fd_(fd), dos_path_(std::move(dos_path)), host_path_(std::move(host_path)) {}

LockedList::LockedList(LockedList&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      dos_path_(std::move(other.dos_path_)),
      host_path_(std::move(other.host_path_)) {}

LockedList& LockedList::operator=(LockedList&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    dos_path_ = std::move(other.dos_path_);
    host_path_ = std::move(other.host_path_);
  }
  return *this;
}

LockedList::~LockedList() { Release(); }

void LockedList::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::optional<LockedList> LockedList::Open(const DosPaths& paths, const std::string& dos_path, IfMissing if_missing) {
  return Open(paths.ToHost(dos_path), dos_path, if_missing);
}

std::optional<LockedList> LockedList::Open(const std::string& host, const std::string& dos_path, IfMissing if_missing) {
  const int flags = O_RDWR | O_CLOEXEC | (if_missing == IfMissing::Create ? O_CREAT : 0);
  for (;;) {
    int fd = open(host.c_str(), flags, 0666);
    if (fd < 0) {
      if (errno == ENOENT && if_missing == IfMissing::Skip) return std::nullopt;
      Fail("cannot open the list", dos_path, host, errno);
    }
    struct stat held {}, named {};
    if (fstat(fd, &held) != 0) {
      const int err = errno;
      close(fd);
      Fail("cannot read the list", dos_path, host, err);
    }
    // A list without any write permission is read-only to the door, as a
    // DOS read-only attribute was, even where root could write it.
    if ((held.st_mode & 0222) == 0) {
      close(fd);
      Fail("cannot open the list", dos_path, host, EACCES);
    }
    if (!LockWhole(fd, true)) {
      const int err = errno;
      close(fd);
      Fail("cannot lock the list", dos_path, host, err);
    }
    if (fstat(fd, &held) != 0) {
      const int err = errno;
      close(fd);
      Fail("cannot read the list", dos_path, host, err);
    }
    if (stat(host.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      return LockedList(fd, dos_path, RealPath(host));
    // Replaced or removed while we waited: the lock is on a file nobody reads.
    close(fd);
  }
}

std::int64_t LockedList::Size() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0) Fail("cannot read the list", dos_path_, host_path_, errno);
  return st.st_size;
}

std::size_t LockedList::ReadAt(std::int64_t offset, std::span<char> into) const {
  std::size_t got = 0;
  while (got < into.size()) {
    ssize_t n = pread(fd_, into.data() + got, into.size() - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot read the list", dos_path_, host_path_, errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void LockedList::Append(std::string_view bytes) {
  struct stat st {};
  if (fstat(fd_, &st) != 0) Fail("cannot read the list", dos_path_, host_path_, errno);
  if (!WriteAll(fd_, bytes, st.st_size)) {
    const int err = errno;
    // The failed write is the error worth reporting, not this one.
    [[maybe_unused]] const int cut = ftruncate(fd_, st.st_size);
    Fail("cannot write the list", dos_path_, host_path_, err);
  }
}

void LockedList::ReplaceRange(std::int64_t from, std::int64_t to, std::string_view bytes) {
  struct stat st {};
  if (fstat(fd_, &st) != 0) Fail("cannot read the list", dos_path_, host_path_, errno);
  if (from < 0 || from > to || to > st.st_size) Fail("cannot replace the list", dos_path_, host_path_, EINVAL);
  if (to - from == static_cast<std::int64_t>(bytes.size())) {
    if (!WriteAll(fd_, bytes, static_cast<off_t>(from))) Fail("cannot write the list", dos_path_, host_path_, errno);
    return;
  }
  const std::string beside = host_path_ + ".new";
  int fd = open(beside.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot write beside the list", dos_path_, beside, errno);
  const off_t tail_at = static_cast<off_t>(from) + static_cast<off_t>(bytes.size());
  // Locked before it takes the name, so the lock never lapses.
  bool ok = LockWhole(fd, false) && CopyRange(fd_, 0, fd, 0, from) && WriteAll(fd, bytes, static_cast<off_t>(from)) &&
            CopyRange(fd_, static_cast<off_t>(to), fd, tail_at, -1) && fchmod(fd, st.st_mode & 07777) == 0;
  if (ok) KeepOwner(fd, st);
  ok = ok && fsync(fd) == 0 && rename(beside.c_str(), host_path_.c_str()) == 0;
  if (!ok) {
    const int err = errno;
    close(fd);
    unlink(beside.c_str());
    Fail("cannot replace the list", dos_path_, host_path_, err);
  }
  close(fd_);
  fd_ = fd;
}

}  // namespace kx
