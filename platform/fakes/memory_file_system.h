// A file system in memory, for tests: folders, files, hard and symbolic
// links, permission bits, fcntl and flock locks, as Linux has them for an
// ordinary user (tests/platform/host/file_system_conformance_test.cpp holds
// it to the host's answers). Beside the operations a test can
//   - fail the Nth call of a kind (or every call from the Nth on) with a
//     chosen errno, on any path or on paths holding a text;
//   - give the disk a number of free bytes, or files a size limit: a write
//     then takes what fits and the next fails with ENOSPC or EFBIG;
//   - stop the world at the Nth change of the tree: the tree as it stood
//     before that change is kept (what a process killed there leaves on the
//     disk), and from then on every call fails with EIO, as though the
//     process were gone;
//   - start another process on the same tree (its own descriptors and
//     locks), or a new one on a copy of it.
// A change is every call that alters the tree: a write, a truncation, a
// file created or emptied by an open, a rename, link, unlink, new or
// removed folder, and a change of mode, owner or time.
//
// Only one thread runs: a lock that another process of the tree holds is
// never waited for; Lock with `wait` answers EDEADLK instead.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace kx {

class MemoryFileSystem final : public FileSystem {
 public:
  struct Tree;

  // A tree that holds only its root folder "/".
  MemoryFileSystem();
  ~MemoryFileSystem() override;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  // Another process on the same tree.
  std::unique_ptr<MemoryFileSystem> OtherProcess() const;
  // A new process on a copy of the tree as it stands; no lock is held in it.
  std::unique_ptr<MemoryFileSystem> Copy() const;

  // Faults. `nth` counts the calls of the kind from now, the first being 1;
  // `from_then_on` fails that call and every later one of the kind. Only
  // calls whose path holds `path_part` count, when it is given (a
  // descriptor's call has the path it was opened by).
  void FailCall(FileCall call, long nth, int error, bool from_then_on = false, std::string path_part = {});
  // The calls of a kind so far.
  long Calls(FileCall call) const;
  // Room left on the disk, in bytes (nothing: no limit).
  void SetFreeBytes(std::optional<std::int64_t> bytes);
  // The largest file a write may make (a size limit as ulimit -f sets).
  void SetFileSizeLimit(std::optional<std::int64_t> bytes);
  // Whether the rename that never replaces is there; without it such a
  // rename answers EINVAL, as on file systems that lack it.
  void SetNoReplaceRename(bool supported);
  // Access as root: permission bits are not checked.
  void SetRoot(bool root);

  // The changes of the tree by this process so far.
  long Changes() const;
  // Stops the world at this process's `nth` change from now (1: the next).
  void KillAtChange(long nth);
  // The tree the kill left, in a process of its own; nothing before it.
  std::unique_ptr<MemoryFileSystem> TakeKilled();
  bool Killed() const;
  // Runs before every change of the tree, with what it is and its path.
  void OnChange(std::function<void(FileCall, const std::string&)> hook);

  // Set-up and inspection, outside the counted calls and the faults.
  // Missing folders on the way are made.
  void WriteFile(const std::string& path, std::string_view bytes, std::uint32_t mode = 0644);
  // The bytes of a file (following links); a std::runtime_error when there is none.
  std::string ReadFile(const std::string& path) const;
  bool Exists(const std::string& path) const;  // without following a last link
  bool IsFile(const std::string& path) const;  // a regular file, following links
  void MakeDirs(const std::string& path);
  void MakeSymlink(const std::string& target, const std::string& path);
  void ChangeMode(const std::string& path, std::uint32_t mode);
  // Removes a file, link or folder with everything in it; nothing when missing.
  void Remove(const std::string& path);
  // Moves a file, link or folder to a new name, over what stands there.
  void Move(const std::string& from, const std::string& to);
  // Every regular file below a folder, by its path relative to it ("A/B.TXT").
  std::map<std::string, std::string> FilesBelow(const std::string& folder) const;
  // The tree's clock for the times of changes, in seconds since 1970.
  void SetTime(std::int64_t seconds);
  // The paths this process's open descriptors were opened by, sorted.
  std::vector<std::string> OpenPaths() const;

  // The file system operations.
  int Open(const std::string& path, int flags, std::uint32_t mode) override;
  int Close(int fd) override;
  long long Read(int fd, std::span<char> into) override;
  long long ReadAt(int fd, std::int64_t offset, std::span<char> into) const override;
  long long Write(int fd, std::string_view bytes) override;
  long long WriteAt(int fd, std::int64_t offset, std::string_view bytes) override;
  int Truncate(int fd, std::int64_t size) override;
  int Sync(int fd) override;
  long long CopyRange(int from_fd, std::int64_t from, int to_fd, std::int64_t to, std::size_t count) override;
  int StatFd(int fd, FileInfo& info) const override;
  int Stat(const std::string& path, FileInfo& info) const override;
  int LinkStat(const std::string& path, FileInfo& info) const override;
  int RealPath(const std::string& path, std::string& real) const override;
  int List(const std::string& path, std::vector<std::string>& names) const override;
  int CanExecute(const std::string& path) const override;
  int Rename(const std::string& from, const std::string& to, bool replace) override;
  int Link(const std::string& existing, const std::string& name) override;
  int Symlink(const std::string& target, const std::string& name) override;
  int Unlink(const std::string& path) override;
  int MakeDir(const std::string& path, std::uint32_t mode) override;
  int RemoveDir(const std::string& path) override;
  int SetMode(int fd, std::uint32_t mode) override;
  int SetOwner(int fd, std::uint32_t owner, std::uint32_t group) override;
  int SetModified(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds) override;
  int Lock(int fd, bool wait) override;
  int LockHolder(int fd, int& pid) const override;
  int LockFolder(int fd) override;
  int KeepAcrossExec(int fd) override;

 private:
  struct Process;
  MemoryFileSystem(std::shared_ptr<Tree> tree, int pid);

  std::shared_ptr<Tree> tree_;
  std::unique_ptr<Process> process_;
};

}  // namespace kx
