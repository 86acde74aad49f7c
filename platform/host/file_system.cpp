/*
 * Carries out the FileSystem interface with direct system calls, nearly one for each method.
 * Failures come back as negative errno values, not exceptions, so callers must test the sign
 * before using a result as a descriptor or count. Reads and writes may move fewer bytes than asked
 * and are not repeated here. Descriptors belong to the caller, who closes them; the single Host
 * object keeps nothing between calls.
 */
#include "platform/host/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kx {

namespace {

// The answer of a call that sets errno on failure.
long long Answer(long long result) { return result < 0 ? -errno : result; }
// The argument's system call has finished before errno is read, so no other call can come between
// them. A missing file gives -ENOENT.
int Answer(int result) { return result < 0 ? -errno : result; }

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
}

void Fill(const struct stat& st, FileInfo& info) {
  info.kind = KindOf(st.st_mode);
  info.size = st.st_size;
  // Drops the file type and keeps the permissions with the setuid, setgid and sticky bits: 0100644
  // becomes 0644.
  info.mode = st.st_mode & 07777;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  info.owner = st.st_uid;
  info.group = st.st_gid;
  info.modified_s = st.st_mtim.tv_sec;
  info.modified_ns = st.st_mtim.tv_nsec;
}

// Start and length stay 0, and a length of 0 reaches to the end of the file however far it grows.
struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

class Host final : public FileSystem {
 public:
  int Open(const std::string& path, int flags, std::uint32_t mode) override {
    using namespace open_flag;
    // Every descriptor starts out closed across exec; KeepAcrossExec lifts that for one a child
    // should inherit.
    int os = O_CLOEXEC;
    // Compared with the whole mask, since a plain nonzero test would also pass on part of its
    // bits. With neither access flag matched, the file opens read-only.
    if ((flags & kReadWrite) == kReadWrite)
      os |= O_RDWR;
    else if (flags & kWrite)
      os |= O_WRONLY;
    else
      os |= O_RDONLY;
    if (flags & kCreate) os |= O_CREAT;
    if (flags & kTruncate) os |= O_TRUNC;
    if (flags & kAppend) os |= O_APPEND;
    if (flags & kExclusive) os |= O_EXCL;
    if (flags & kDirectory) os |= O_DIRECTORY;
    if (flags & kNoFollow) os |= O_NOFOLLOW;
    return Answer(::open(path.c_str(), os, static_cast<mode_t>(mode)));
  }

  int Close(int fd) override { return Answer(::close(fd)); }

  // 0 means the end of the file. A signal may end the call with -EINTR, which is passed on.
  long long Read(int fd, std::span<char> into) override {
    return Answer(static_cast<long long>(::read(fd, into.data(), into.size())));
  }

  // Leaves the descriptor's own position alone, so it can be mixed with Read.
  long long ReadAt(int fd, std::int64_t offset, std::span<char> into) const override {
    return Answer(static_cast<long long>(::pread(fd, into.data(), into.size(), static_cast<off_t>(offset))));
  }

  long long Write(int fd, std::string_view bytes) override {
    return Answer(static_cast<long long>(::write(fd, bytes.data(), bytes.size())));
  }

  // On Linux a descriptor opened with kAppend writes at the end whatever the offset says.
  long long WriteAt(int fd, std::int64_t offset, std::string_view bytes) override {
    return Answer(static_cast<long long>(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset))));
  }

  int Truncate(int fd, std::int64_t size) override { return Answer(::ftruncate(fd, static_cast<off_t>(size))); }

  int Sync(int fd) override { return Answer(::fsync(fd)); }

  long long CopyRange(int from_fd, std::int64_t from, int to_fd, std::int64_t to, std::size_t count) override {
    off_t in = static_cast<off_t>(from);
    off_t out = static_cast<off_t>(to);
    // Given both offsets, the kernel leaves the two descriptors' positions as they were. The count
    // copied may be short, and 0 means the source has ended.
    return Answer(static_cast<long long>(::copy_file_range(from_fd, &in, to_fd, &out, count, 0)));
  }

  int StatFd(int fd, FileInfo& info) const override {
    struct stat st;
    // On failure info is left untouched, here and in the two methods below.
    if (::fstat(fd, &st) != 0) return -errno;
    Fill(st, info);
    return 0;
  }

  int Stat(const std::string& path, FileInfo& info) const override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -errno;
    Fill(st, info);
    return 0;
  }

  // Does not follow a final link, so of the three this is the one for seeing FileKind::Link at a
  // path; Stat reports what the link leads to.
  int LinkStat(const std::string& path, FileInfo& info) const override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return -errno;
    Fill(st, info);
    return 0;
  }

  int RealPath(const std::string& path, std::string& real) const override {
    // With a null buffer realpath allocates the result, which must be freed once copied.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return -errno;
    real = resolved;
    std::free(resolved);
    return 0;
  }

  int List(const std::string& path, std::vector<std::string>& names) const override {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return -errno;
    // Cleared only once the folder is open, so a failed call leaves the caller's names alone. The
    // order is whatever the folder yields, not sorted.
    names.clear();
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return 0;
  }

  int CanExecute(const std::string& path) const override {
    // AT_EACCESS asks with the effective user and group, which are the ones exec goes by.
    return Answer(::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS));
  }

  int Rename(const std::string& from, const std::string& to, bool replace) override {
    if (replace) return Answer(::rename(from.c_str(), to.c_str()));
    // The kernel checks and renames in one step, giving -EEXIST if the name is taken. A separate
    // check first would leave a gap for another process.
    return Answer(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
  }

  int Link(const std::string& existing, const std::string& name) override {
    return Answer(::link(existing.c_str(), name.c_str()));
  }

  int Symlink(const std::string& target, const std::string& name) override {
    return Answer(::symlink(target.c_str(), name.c_str()));
  }

  int Unlink(const std::string& path) override { return Answer(::unlink(path.c_str())); }

  int MakeDir(const std::string& path, std::uint32_t mode) override {
    // The process's umask cuts the mode: 0777 under umask 022 makes 0755. SetMode is not cut this
    // way.
    return Answer(::mkdir(path.c_str(), static_cast<mode_t>(mode)));
  }

  int RemoveDir(const std::string& path) override { return Answer(::rmdir(path.c_str())); }

  int SetMode(int fd, std::uint32_t mode) override { return Answer(::fchmod(fd, static_cast<mode_t>(mode))); }

  int SetOwner(int fd, std::uint32_t owner, std::uint32_t group) override {
    return Answer(::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)));
  }

  int SetModified(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds) override {
    // The first entry is the access time, left as it is; the second is the modification time.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
    return Answer(::utimensat(AT_FDCWD, path.c_str(), times, 0));
  }

  // These locks belong to the process: closing any of its descriptors for the file drops them.
  // Without wait, a lock held elsewhere gives -EAGAIN or -EACCES.
  int Lock(int fd, bool wait) override {
    struct flock lock = WholeFile(F_WRLCK);
    int r;
    do {
      r = ::fcntl(fd, wait ? F_SETLKW : F_SETLK, &lock);
    } while (r < 0 && errno == EINTR);
    return Answer(r);
  }

  // Returns 1 with pid set when another process holds a lock, 0 with pid untouched when none does.
  // This process's own lock does not show, as it would not conflict.
  int LockHolder(int fd, int& pid) const override {
    struct flock probe = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_GETLK, &probe) != 0) return -errno;
    if (probe.l_type == F_UNLCK) return 0;
    pid = probe.l_pid;
    return 1;
  }

  // A folder cannot be opened for writing, which an fcntl write lock needs, so flock is used. It
  // never waits: a lock held elsewhere gives -EWOULDBLOCK.
  int LockFolder(int fd) override { return Answer(::flock(fd, LOCK_EX | LOCK_NB)); }

  int KeepAcrossExec(int fd) override {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) return -errno;
    return Answer(::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC));
  }
};

}  // namespace

FileSystem& HostFileSystem() {
  // Built on the first call and kept until the process ends; callers must not delete it.
  static Host host;
  return host;
}

}  // namespace kx
