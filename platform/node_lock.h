// One call per SuperBBS folder, held from start-up to the end of the run by
// two locks, both released by the kernel when the process ends in any way,
// so a crashed node is free again at once:
//  - an fcntl lock on KESTRIX.LCK, a file of the door's own in the folder,
//    which also holds between machines that share the folder over NFS and
//    names the process that holds it;
//  - a flock on the folder itself, which no removal or replacement of the
//    lock file can take away while the folder stands. A file system that
//    cannot lock a folder (NFS may not) leaves the file's lock alone.
// A lock file that no longer names the file locked, removed or replaced
// between its opening and its lock, counts as held.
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
  // then names that process (0 when the system cannot tell, as when the
  // lock file was removed under a call). A lock file or folder that cannot
  // be opened is a RuntimeError.
  static std::optional<NodeLock> Take(const DosPaths& paths, const std::string& dos_dir, pid_t& holder);
  // The node of a call that a process this one descends from holds by the
  // lock file's lock (a BBS's front end that runs the door as its child):
  // the folder's lock is taken for the call, as Take takes it. Nothing when
  // another call holds the folder.
  static std::optional<NodeLock> TakeUnder(const DosPaths& paths, const std::string& dos_dir);
  // The process that holds the lock of the folder's lock file, or nothing
  // when it is free or there is no lock file; no lock is taken.
  static std::optional<pid_t> Holder(const DosPaths& paths, const std::string& dos_dir);

  NodeLock(NodeLock&& other) noexcept;
  NodeLock& operator=(NodeLock&& other) noexcept;
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;
  ~NodeLock();

  // Leaves the lock file open in a program this process execs: its lock
  // belongs to the process, so it holds on in that program, whose own
  // start-up takes the folder's lock again (a flock kept open across the
  // exec would refuse that program's own).
  void KeepAcrossExec();

 private:
  NodeLock(FileSystem& files, int fd, int folder_fd) : files_(&files), fd_(fd), folder_fd_(folder_fd) {}
  void Release();

  FileSystem* files_ = nullptr;
  int fd_ = -1;
  int folder_fd_ = -1;  // -1 where the folder cannot be locked
};

}  // namespace kx
