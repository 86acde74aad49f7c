#include "platform/node_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/runtime_error.h"

namespace kx {

namespace {

flock WholeFile(short type) {
  flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

// The lock's owner as F_GETLK sees it, or nothing when none would refuse us.
std::optional<pid_t> Owner(int fd) {
  flock probe = WholeFile(F_WRLCK);
  if (fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return std::nullopt;
  return probe.l_pid;
}

}  // namespace

std::optional<NodeLock> NodeLock::Take(const DosPaths& paths, const std::string& dos_dir, pid_t& holder) {
  const std::string dos_path = dos_dir + kFileName;
  const std::string host = paths.ToHost(dos_path);
  const int fd = open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw RuntimeError("cannot open the node's lock file " + host + ": " + std::strerror(errno), dos_path);
  flock lock = WholeFile(F_WRLCK);
  if (fcntl(fd, F_SETLK, &lock) == 0) return NodeLock(fd);
  const int error = errno;
  holder = 0;
  if (error == EACCES || error == EAGAIN) {
    holder = Owner(fd).value_or(0);
    close(fd);
    return std::nullopt;
  }
  close(fd);
  throw RuntimeError("cannot lock the node's lock file " + host + ": " + std::strerror(error), dos_path);
}

std::optional<pid_t> NodeLock::Holder(const DosPaths& paths, const std::string& dos_dir) {
  const int fd = open(paths.ToHost(dos_dir + kFileName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<pid_t> owner = Owner(fd);
  close(fd);
  return owner;
}

NodeLock::NodeLock(NodeLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NodeLock& NodeLock::operator=(NodeLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void NodeLock::KeepAcrossExec() {
  const int flags = fcntl(fd_, F_GETFD);
  if (flags < 0 || fcntl(fd_, F_SETFD, flags & ~FD_CLOEXEC) != 0)
    throw RuntimeError(std::string("cannot keep the node's lock across exec: ") + std::strerror(errno));
}

NodeLock::~NodeLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace kx
