// The file system, as every program reaches it: one table of operations as
// thin as the system calls behind them. The host's (platform/host/) is the
// only code that calls the system; a test puts its own in its place
// (platform/fakes/memory_file_system.h), which can fail any call or stop the
// world at any write.
//
// Each operation answers as the system call does: 0 or more on success (a
// descriptor, a count), the negated errno on failure. Descriptors are the
// file system's own numbers; on the host they are the kernel's.
//
// Locks are fcntl locks on the whole file and belong to the process: closing
// any descriptor of a file drops every lock the process holds on it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

enum class FileKind : std::uint8_t { Regular, Directory, Link, Other };

struct FileInfo {
  FileKind kind = FileKind::Other;
  std::int64_t size = 0;
  std::uint32_t mode = 0;  // the permission bits, 07777
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::int64_t modified_s = 0;  // seconds since 1970, and the nanoseconds in it
  std::int64_t modified_ns = 0;

  bool SameFile(const FileInfo& other) const { return device == other.device && inode == other.inode; }
};

// Open's flags, as open(2) has them.
namespace open_flag {
constexpr int kRead = 1;
constexpr int kWrite = 2;
constexpr int kReadWrite = kRead | kWrite;
constexpr int kCreate = 4;
constexpr int kTruncate = 8;
constexpr int kAppend = 16;     // every write goes to the end
constexpr int kExclusive = 32;  // with kCreate: EEXIST when it stands
constexpr int kDirectory = 64;  // ENOTDIR unless a folder
constexpr int kNoFollow = 128;  // ELOOP when the last component is a link
}  // namespace open_flag

// The kinds of call, as a test names them to fail one.
enum class FileCall : std::uint8_t {
  Open,
  Close,
  Read,
  Write,
  Truncate,
  Sync,
  Stat,
  Rename,
  Link,
  Unlink,
  MakeDir,
  RemoveDir,
  List,
  RealPath,
  Lock,
  Attributes,
  Access,
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // A descriptor of the file; new files get `mode` (before the umask).
  virtual int Open(const std::string& path, int flags, std::uint32_t mode) = 0;
  virtual int Close(int fd) = 0;
  // Up to into.size() bytes from the descriptor's position, which moves on.
  virtual long long Read(int fd, std::span<char> into) = 0;
  virtual long long ReadAt(int fd, std::int64_t offset, std::span<char> into) const = 0;
  // One write, which may take fewer bytes than given: at the descriptor's
  // position (at the end under kAppend), or at `offset`.
  virtual long long Write(int fd, std::string_view bytes) = 0;
  virtual long long WriteAt(int fd, std::int64_t offset, std::string_view bytes) = 0;
  virtual int Truncate(int fd, std::int64_t size) = 0;
  // The file's bytes and size on the disk (fsync).
  virtual int Sync(int fd) = 0;
  // Copies up to `count` bytes between two files in the kernel; EXDEV,
  // EINVAL or ENOSYS where it cannot, and the caller copies them itself.
  virtual long long CopyRange(int from_fd, std::int64_t from, int to_fd, std::int64_t to, std::size_t count) = 0;

  virtual int StatFd(int fd, FileInfo& info) const = 0;
  // Stat follows a link in the last component; LinkStat tells of the link.
  virtual int Stat(const std::string& path, FileInfo& info) const = 0;
  virtual int LinkStat(const std::string& path, FileInfo& info) const = 0;
  // The path with every link, "." and ".." resolved.
  virtual int RealPath(const std::string& path, std::string& real) const = 0;
  // The entries of a folder but "." and "..", in no particular order.
  virtual int List(const std::string& path, std::vector<std::string>& names) const = 0;
  // 0 when this process may run the file (access(2) with X_OK).
  virtual int CanExecute(const std::string& path) const = 0;

  // `replace` false: EEXIST rather than over a file that stands there, and
  // EINVAL or ENOSYS where the file system cannot promise it.
  virtual int Rename(const std::string& from, const std::string& to, bool replace) = 0;
  virtual int Link(const std::string& existing, const std::string& name) = 0;
  // A symbolic link holding `target`, which need not exist.
  virtual int Symlink(const std::string& target, const std::string& name) = 0;
  virtual int Unlink(const std::string& path) = 0;
  virtual int MakeDir(const std::string& path, std::uint32_t mode) = 0;
  virtual int RemoveDir(const std::string& path) = 0;

  virtual int SetMode(int fd, std::uint32_t mode) = 0;
  // Owner and group; -1 (all bits) keeps one as it is.
  virtual int SetOwner(int fd, std::uint32_t owner, std::uint32_t group) = 0;
  virtual int SetModified(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds) = 0;

  // An exclusive lock on the whole file; `wait` false: EAGAIN or EACCES when
  // another process holds one.
  virtual int Lock(int fd, bool wait) = 0;
  // 1 when another process holds a lock that would refuse the descriptor's
  // own, `pid` naming it (0 when the system cannot tell); 0 when none does.
  virtual int LockHolder(int fd, int& pid) const = 0;
  // An exclusive flock(2) on a folder's descriptor, without waiting; it
  // lasts while the descriptor is open.
  virtual int LockFolder(int fd) = 0;
  // The descriptor stays open in a program this process execs.
  virtual int KeepAcrossExec(int fd) = 0;
};

}  // namespace kx
