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
// Every change goes through the list's journal (platform/list_journal.h):
// what it replaces is written and flushed beside the list before the list
// changes, and the change is committed there once made. Open undoes a
// change that its maker left unfinished (killed, or failed half way) before
// anything else happens to the list, so a later change is never made on
// top of one that might still be undone, and a node can ask the list
// whether a change of its own was made.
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
#include "platform/list_journal.h"
#include "platform/runtime_error.h"

namespace kx {

class LockedList {
 public:
  enum class IfMissing { Create, Skip };

  // Opens and locks the list, waiting while another process holds it, and
  // undoes any change left unfinished in its journal. Nothing (and no file)
  // when it is missing and `if_missing` is Skip. Failures are RuntimeErrors
  // naming the DOS path.
  static std::optional<LockedList> Open(const DosPaths& paths, const std::string& dos_path, IfMissing if_missing);
  // The same for a list whose host path is known already. `real`, when
  // given, holds the real path an earlier opening found: taken when it is
  // still the list's, else found again and kept there.
  static std::optional<LockedList> Open(FileSystem& files, const std::string& host_path,
                                        const std::string& dos_path, IfMissing if_missing,
                                        std::string* real = nullptr);
  // Puts the list and its journal, as every process sees them now, on the
  // disk; `real_path` is a list's HostPath(). Changes are not flushed one by
  // one: whoever makes a batch of them flushes each list once at its end.
  static void Flush(FileSystem& files, const std::string& real_path, const std::string& dos_path);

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
  // The last change `node` committed to the list; nothing when it made none.
  std::optional<ListChangeId> LastChange(const std::string& node) const;

  // Adds the bytes at the end; on failure the list is cut back to its old
  // length, so no partial line stays behind.
  void Append(std::string_view bytes, const ListChanger& by = {});
  // Makes the list its own bytes with those in [from, to) replaced by
  // `bytes`. Bytes of the same length as the range are written over it in
  // place, in one write (a count that keeps its width: a few bytes inside
  // one line, which no crash tears). Otherwise the new list is written
  // beside it, flushed to the disk and renamed over it; the lock stays held,
  // now on the new file.
  //
  // Either way the change is journaled for `by`: on a failure the list is
  // put back as it was (or left for the next holder of the lock to put
  // back) and a RuntimeError raised.
  void ReplaceRange(std::int64_t from, std::int64_t to, std::string_view bytes, const ListChanger& by = {});

  const std::string& HostPath() const { return host_path_; }
  // The journal beside the list (whether it exists or not).
  std::string JournalPath() const { return host_path_ + ".kxj"; }

 private:
  LockedList(FileSystem& files, int fd, std::string dos_path, std::string host_path);
  void Release();
  [[noreturn]] void Fail(const char* what, const std::string& host, int err) const;

  // The list's own writes, unjournaled.
  void WriteInPlace(std::int64_t from, std::string_view bytes);
  void WriteAtEnd(std::string_view bytes);
  void WriteBeside(std::int64_t from, std::int64_t to, std::string_view bytes);
  void Write(std::int64_t from, std::int64_t to, std::string_view bytes);

  // The journal: read after locking, the unfinished change undone.
  void Recover();
  // Undoes the unfinished change and clears it; what a failure leaves the
  // next holder of the lock undoes. `must`: a failure is raised.
  void Abandon(bool must);
  void UndoChange(const ListJournalRecord& begun);
  void OpenJournalToWrite();
  // At the end of the journal's whole records; a failure leaves none.
  void AddRecord(const ListJournalRecord& record);
  bool RewriteJournal(const std::string& records);
  void Commit(const ListChanger& by);

  FileSystem* files_ = nullptr;
  int fd_ = -1;
  std::string dos_path_;
  std::string host_path_;
  int journal_fd_ = -1;
  std::size_t journal_size_ = 0;  // of the file, torn bytes past the records included
  ListJournalState journal_;
};

}  // namespace kx
