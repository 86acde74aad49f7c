// One call per SuperBBS folder: an exclusive fcntl lock on a file of the
// door's own in that folder, held from start-up to the end of the run. The
// kernel releases it when the process ends in any way, so a crashed node is
// free again at once; fcntl locks also hold between machines that share the
// folder over NFS.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/dos_path.h"
#include "platform/file_system.h"

namespace kx {

class NodeLock {
 public:
  // The lock file's name in the folder.
  static constexpr const char* kFileName = "KESTRIX.LCK";

  // Takes the lock of the folder `dos_dir` (ending in "\"), creating the
  // lock file when missing. Nothing when another process holds it; `holder`
  // then names that process (0 when the system cannot tell). A lock file
  // that cannot be opened is a RuntimeError.
  static std::optional<NodeLock> Take(const DosPaths& paths, const std::string& dos_dir, pid_t& holder);
  // The process that holds the folder's lock, or nothing when it is free
  // or has no lock file; the lock is not taken.
  static std::optional<pid_t> Holder(const DosPaths& paths, const std::string& dos_dir);

  NodeLock(NodeLock&& other) noexcept;
  NodeLock& operator=(NodeLock&& other) noexcept;
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;
  ~NodeLock();

  // Leaves the lock file open in a program this process execs: the lock
  // belongs to the process, so it holds on in that program.
  void KeepAcrossExec();

 private:
  NodeLock(FileSystem& files, int fd) : files_(&files), fd_(fd) {}
  FileSystem* files_ = nullptr;
  int fd_ = -1;
};

}  // namespace kx
