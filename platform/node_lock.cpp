/*
 * Makes one process the owner of a folder by holding two descriptors, the lock file's and the
 * folder's own. Take gets the file's lock first, since that one can name its holder, then checks
 * that the path still leads to the locked file, and locks the folder last. A way out before the
 * NodeLock is built has to close what was opened; from then on Release, run by the destructor,
 * does it.
 */
#include "platform/node_lock.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.h"
#include "platform/runtime_error.h"

namespace kx {

namespace {

// The folder a host path's last component stands in.
std::string FolderOf(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

// Whether `host` still names the file open at `fd`.
bool StillNamed(const FileSystem& files, int fd, const std::string& host) {
  FileInfo held, named;
  return files.StatFd(fd, held) == 0 && files.Stat(host, named) == 0 && held.SameFile(named);
}

// The flock of the folder itself: its descriptor once taken; -EWOULDBLOCK
// when another call holds it; -1 where the file system cannot lock a folder.
int LockTheFolder(FileSystem& files, const std::string& dos_dir, const std::string& folder) {
  const int fd = files.Open(folder, open_flag::kRead | open_flag::kDirectory, 0);
  if (fd < 0) FileFailure("cannot open the node's folder", dos_dir, folder, -fd);
  const int locked = files.LockFolder(fd);
  if (locked == 0) return fd;
  files.Close(fd);
  return locked == -EWOULDBLOCK ? -EWOULDBLOCK : -1;
}

}  // namespace

std::optional<NodeLock> NodeLock::Take(const DosPaths& paths, const std::string& dos_dir, pid_t& holder) {
  using namespace open_flag;
  FileSystem& files = paths.Files();
  const std::string dos_path = dos_dir + kFileName;
  const std::string host = paths.ToHost(dos_path);
  const std::string folder = FolderOf(host);
  holder = 0;
  // A call holds the folder whenever its flock is taken, whatever became of
  // the lock file since: that file is held too.
  const int fd = files.Open(host, kReadWrite | kCreate, 0644);
  if (fd < 0) {
    const int folder_fd = LockTheFolder(files, dos_dir, folder);
    if (folder_fd == -EWOULDBLOCK) return std::nullopt;
    // The folder was free, so the failed open is a true error and not a running call; the probe's
    // lock goes with its descriptor.
    if (folder_fd >= 0) files.Close(folder_fd);
    FileFailure("cannot open the node's lock file", dos_path, host, -fd);
  }
  const int locked = files.Lock(fd, false);
  // A conflicting fcntl lock may be reported by either code, depending on the system.
  if (locked == -EACCES || locked == -EAGAIN) {
    int owner = 0;
    if (files.LockHolder(fd, owner) == 1) holder = owner;
    files.Close(fd);
    return std::nullopt;
  }
  if (locked != 0) {
    files.Close(fd);
    FileFailure("cannot lock the node's lock file", dos_path, host, -locked);
  }
  // A lock on a file that was unlinked meanwhile excludes nobody: the next process would create a
  // new file under the name and lock that. `holder` stays 0 here.
  if (!StillNamed(files, fd, host)) {
    files.Close(fd);
    return std::nullopt;
  }
  int folder_fd = -1;
  // The descriptor has no owner until the NodeLock exists, so a throw for a folder that does not
  // open must close it here.
  try {
    folder_fd = LockTheFolder(files, dos_dir, folder);
  } catch (...) {
    files.Close(fd);
    throw;
  }
  if (folder_fd == -EWOULDBLOCK) {
    files.Close(fd);
    return std::nullopt;
  }
  return NodeLock(files, fd, folder_fd);
}

std::optional<NodeLock> NodeLock::TakeUnder(const DosPaths& paths, const std::string& dos_dir) {
  FileSystem& files = paths.Files();
  const std::string folder = FolderOf(paths.ToHost(dos_dir + kFileName));
  const int folder_fd = LockTheFolder(files, dos_dir, folder);
  if (folder_fd == -EWOULDBLOCK) return std::nullopt;
  return NodeLock(files, -1, folder_fd);
}

std::optional<pid_t> NodeLock::Holder(const DosPaths& paths, const std::string& dos_dir) {
  FileSystem& files = paths.Files();
  // Closing any descriptor of a file drops the process's own fcntl locks on it, so this is for a
  // process that does not hold the lock itself.
  const int fd = files.Open(paths.ToHost(dos_dir + kFileName), open_flag::kRead, 0);
  if (fd < 0) return std::nullopt;
  int owner = 0;
  const bool held = files.LockHolder(fd, owner) == 1;
  files.Close(fd);
  if (!held) return std::nullopt;
  return owner;
}

// The source is left at -1, so its destructor closes nothing; a descriptor closed there would end
// the lock under the new owner.
NodeLock::NodeLock(NodeLock&& other) noexcept
    : files_(other.files_), fd_(std::exchange(other.fd_, -1)), folder_fd_(std::exchange(other.folder_fd_, -1)) {}

NodeLock& NodeLock::operator=(NodeLock&& other) noexcept {
  if (this != &other) {
    Release();
    files_ = other.files_;
    fd_ = std::exchange(other.fd_, -1);
    folder_fd_ = std::exchange(other.folder_fd_, -1);
  }
  return *this;
}

void NodeLock::KeepAcrossExec() {
  if (const int r = files_->KeepAcrossExec(fd_); r != 0)
    throw RuntimeError(std::string("cannot keep the node's lock across exec: ") + std::strerror(-r));
}

void NodeLock::Release() {
  if (folder_fd_ >= 0) files_->Close(folder_fd_);
  if (fd_ >= 0) files_->Close(fd_);
  folder_fd_ = fd_ = -1;
}

NodeLock::~NodeLock() { Release(); }

}  // namespace kx
