// Files opened by DOS path, in the open modes the programs use, and the few
// helpers over the file system that every program shares.
//
//  - Random and Binary: read and write at any offset; created when missing.
//  - Update: read and write at any offset; the file must exist.
//  - Output: created or emptied.
//  - Append: writes go to the end; created when missing.
//  - Input: line by line; the file must exist; a byte 26 ends the text and a
//    line read past the end is a run-time error.
//
// Every failure is a RuntimeError naming the DOS path, the host path it was
// looked for at and the system's reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_path.h"
#include "platform/file_system.h"

namespace kx {

enum class OpenMode { Random, Binary, Update, Output, Append, Input };

class DosFile {
 public:
  DosFile() = default;
  DosFile(const DosPaths& paths, std::string dos_path, OpenMode mode);
  // The same for a DOS path whose host path is already known.
  DosFile(FileSystem& files, std::string host_path, std::string dos_path, OpenMode mode);
  ~DosFile();
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& DosPath() const { return dos_path_; }
  const std::string& HostPath() const { return host_path_; }

  std::int64_t Length() const;

  // Reads `size` bytes at `offset`. A read past the end fills the rest with
  // zero bytes and sets `at_end`.
  std::string ReadRecord(std::int64_t offset, std::size_t size, bool& at_end) const;
  // Reads up to `size` bytes at `offset`; fewer at the end of the file.
  std::string ReadAt(std::int64_t offset, std::size_t size) const;
  void WriteAt(std::int64_t offset, std::string_view bytes);
  // A record rewritten in place: whole or not at all. A write cut short (a
  // full disk, a file size limit) puts back the bytes it had written before
  // the error is raised.
  void RewriteAt(std::int64_t offset, std::string_view bytes);

  // Output and Append: writes at the end (Output: where the last write
  // ended). An append that fails takes back what it wrote, so no line
  // stays half written.
  void Write(std::string_view bytes);
  void WriteLine(std::string_view text) { Write(std::string(text) + "\r\n"); }

  // Input: the next line without its line end (CR LF, LF or CR).
  std::string ReadLine();
  // Input: true when no further line can be read (end of file or a byte 26).
  bool AtEnd();

  // What was written reaches the disk (fsync).
  void Sync();
  void Close();

 private:
  void Fill();

  FileSystem* files_ = nullptr;
  int fd_ = -1;
  OpenMode mode_ = OpenMode::Input;
  std::string dos_path_;
  std::string host_path_;
  std::int64_t out_pos_ = 0;
  std::string in_buf_;
  std::size_t in_pos_ = 0;
  bool in_eof_ = false;
};

// "cannot open /host/path: reason; DOS path: C:\PATH": what the sysop needs
// to find the file on this host and what the program called it. `err` is an
// errno value.
[[noreturn]] void FileFailure(const std::string& what, const std::string& dos_path, const std::string& host_path,
                              int err);

// Writes all of `bytes` at `at`, again after a short write; 0, or the
// negated errno of the write that failed.
int WriteAll(FileSystem& files, int fd, std::string_view bytes, std::int64_t at);
// The path with every link resolved; nothing when it cannot be resolved.
std::optional<std::string> RealPath(const FileSystem& files, const std::string& path);
// Renames a file unless a file stands under the new name: 0, -EEXIST when
// one does (and nothing changes), or the negated errno. Where the file
// system has no rename that promises it, a new link, which can never take
// a name that stands, and the old name's removal do it.
int RenameIfFree(FileSystem& files, const std::string& from, const std::string& to);
// Removes a file, or a folder with everything below it; a link is removed,
// never followed. What cannot be removed stays.
void RemoveTree(FileSystem& files, const std::string& path);
// The entries of a host folder but "." and "..", sorted by their bytes;
// nothing when it cannot be read.
std::vector<std::string> ListFolder(const FileSystem& files, const std::string& host_folder);

// Deletes a file; a missing file is a RuntimeError.
void DeleteDosFile(const DosPaths& paths, const std::string& dos_path);
bool DosFileExists(const DosPaths& paths, const std::string& dos_path);
// Renames a file, replacing one that stands under the new name. Both names
// are mapped on their own, so an existing file of any spelling is the one
// replaced.
void RenameDosFile(const DosPaths& paths, const std::string& from_dos, const std::string& to_dos);
// Renames a file unless a file stands under the new name already; false
// then, and nothing changes.
bool RenameDosFileIfFree(const DosPaths& paths, const std::string& from_dos, const std::string& to_dos);

// A regular file with execute permission for this process.
bool IsRunnableFile(const FileSystem& files, const std::string& host_path);
// A regular file stands at the host path.
bool IsRegularFile(const FileSystem& files, const std::string& host_path);

}  // namespace kx
