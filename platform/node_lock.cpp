#include "platform/node_lock.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.h"
#include "platform/runtime_error.h"

namespace kx {

std::optional<NodeLock> NodeLock::Take(const DosPaths& paths, const std::string& dos_dir, pid_t& holder) {
  using namespace open_flag;
  FileSystem& files = paths.Files();
  const std::string dos_path = dos_dir + kFileName;
  const std::string host = paths.ToHost(dos_path);
  const int fd = files.Open(host, kReadWrite | kCreate, 0644);
  if (fd < 0) FileFailure("cannot open the node's lock file", dos_path, host, -fd);
  const int locked = files.Lock(fd, false);
  if (locked == 0) return NodeLock(files, fd);
  holder = 0;
  if (locked == -EACCES || locked == -EAGAIN) {
    int owner = 0;
    if (files.LockHolder(fd, owner) == 1) holder = owner;
    files.Close(fd);
    return std::nullopt;
  }
  files.Close(fd);
  FileFailure("cannot lock the node's lock file", dos_path, host, -locked);
}

std::optional<pid_t> NodeLock::Holder(const DosPaths& paths, const std::string& dos_dir) {
  FileSystem& files = paths.Files();
  const int fd = files.Open(paths.ToHost(dos_dir + kFileName), open_flag::kRead, 0);
  if (fd < 0) return std::nullopt;
  int owner = 0;
  const bool held = files.LockHolder(fd, owner) == 1;
  files.Close(fd);
  if (!held) return std::nullopt;
  return owner;
}

NodeLock::NodeLock(NodeLock&& other) noexcept : files_(other.files_), fd_(std::exchange(other.fd_, -1)) {}

NodeLock& NodeLock::operator=(NodeLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) files_->Close(fd_);
    files_ = other.files_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void NodeLock::KeepAcrossExec() {
  if (const int r = files_->KeepAcrossExec(fd_); r != 0)
    throw RuntimeError(std::string("cannot keep the node's lock across exec: ") + std::strerror(-r));
}

NodeLock::~NodeLock() {
  if (fd_ >= 0) files_->Close(fd_);
}

}  // namespace kx
