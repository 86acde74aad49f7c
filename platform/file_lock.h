// Lists that every node of the BBS changes (FILES.BBS).
//
// A LockedList holds an exclusive fcntl lock on the whole file from Open to
// its end, so a read-modify-write by one node never interleaves with
// another's. fcntl locks, unlike flock, also hold between machines that
// share the file areas over NFS.
//
// A replacement is written beside the list and renamed over it, so a crash
// leaves either the old list or the new one. A list that is a symbolic link
// is replaced beside its target, and the link stays. A node that was waiting for the
// lock of a list that has just been replaced holds a lock on a file that no
// longer has the name; Open therefore checks after locking that the path
// still names the locked file and starts again when it does not.
//
// Lists can be long: they are read in pieces, and a replacement copies the
// bytes it keeps from the old file rather than taking the whole new list.
//
// fcntl locks belong to the process: closing any other descriptor of the
// same file in this process drops the lock, so nothing else may open the
// list while a LockedList holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos_path.h"
#include "platform/file_system.h"

namespace kx {

class LockedList {
 public:
  enum class IfMissing { Create, Skip };

  // Opens and locks the list, waiting while another process holds it.
  // Nothing (and no file) when it is missing and `if_missing` is Skip.
  // Failures are RuntimeErrors naming the DOS path.
  static std::optional<LockedList> Open(const DosPaths& paths, const std::string& dos_path, IfMissing if_missing);
  // The same for a list whose host path is known already.
  static std::optional<LockedList> Open(FileSystem& files, const std::string& host_path,
                                        const std::string& dos_path, IfMissing if_missing);

  LockedList(LockedList&& other) noexcept;
  LockedList& operator=(LockedList&& other) noexcept;
  LockedList(const LockedList&) = delete;
  LockedList& operator=(const LockedList&) = delete;
  // Releases the lock.
  ~LockedList();

  std::int64_t Size() const;
  // Fills `into` with the bytes from `offset` on; fewer only where the list
  // ends. Returns how many.
  std::size_t ReadAt(std::int64_t offset, std::span<char> into) const;
  // Adds the bytes at the end; on failure the list is cut back to its old
  // length, so no partial line stays behind.
  void Append(std::string_view bytes);
  // Makes the list its own bytes with those in [from, to) replaced by
  // `bytes`. Bytes of the same length as the range are written over it in
  // place, in one write (a count that keeps its width: a few bytes inside
  // one line, which no crash tears). Otherwise the new list is written
  // beside it, flushed to the disk and renamed over it; the lock stays held,
  // now on the new file.
  void ReplaceRange(std::int64_t from, std::int64_t to, std::string_view bytes);

  const std::string& HostPath() const { return host_path_; }

 private:
  LockedList(FileSystem& files, int fd, std::string dos_path, std::string host_path);
  void Release();

  FileSystem* files_ = nullptr;
  int fd_ = -1;
  std::string dos_path_;
  std::string host_path_;
};

}  // namespace kx
