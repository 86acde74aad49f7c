/*
 * Opens, reads, writes, renames and removes files through a FileSystem table, for callers that
 * name files by DOS path and for those that hold a host path. The free helpers hand back a negated
 * errno or an empty result, while DosFile and the DOS path functions turn failures into a
 * RuntimeError through FileFailure. A DosFile owns one descriptor, and its mode decides which
 * calls work on it. Offset calls carry their own position, Write advances or appends, and ReadLine
 * and AtEnd share a buffer that Fill tops up.
 */
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/runtime_error.h"

namespace kx {

// `err` is the positive errno, so callers negate the result they got before passing it on.
void FileFailure(const std::string& what, const std::string& dos_path, const std::string& host_path, int err) {
  throw RuntimeError(what + " " + host_path + ": " + std::strerror(err) + "; DOS path", dos_path);
}

// Bytes taken leave the front and the offset follows: 10 bytes at 100, of which a write takes 6,
// leave 4 to go at 106. An interrupted write is repeated unchanged.
int WriteAll(FileSystem& files, int fd, std::string_view bytes, std::int64_t at) {
  while (!bytes.empty()) {
    const long long n = files.WriteAt(fd, at, bytes);
    if (n == -EINTR) continue;
    if (n < 0) return static_cast<int>(n);
    // A write that takes nothing would take nothing again.
    if (n == 0) return -EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  return 0;
}

std::optional<std::string> RealPath(const FileSystem& files, const std::string& path) {
  std::string real;
  if (files.RealPath(path, real) != 0) return std::nullopt;
  return real;
}

int RenameIfFree(FileSystem& files, const std::string& from, const std::string& to) {
  const int renamed = files.Rename(from, to, false);
  if (renamed != -EINVAL && renamed != -ENOSYS) return renamed;
  // The link comes before the removal, so the file has a name at every moment.
  if (const int linked = files.Link(from, to); linked != 0) return linked;
  return files.Unlink(from);
}

void RemoveTree(FileSystem& files, const std::string& path) {
  FileInfo info;
  // LinkStat reports a link to a folder as a link, which sends it to Unlink instead of into the
  // recursion.
  if (files.LinkStat(path, info) != 0) return;
  if (info.kind != FileKind::Directory) {
    files.Unlink(path);
    return;
  }
  std::vector<std::string> names;
  files.List(path, names);
  // A folder must be empty before RemoveDir takes it, so its entries go first. The recursion
  // relies on List leaving out "." and "..".
  for (const std::string& name : names) RemoveTree(files, path + "/" + name);
  files.RemoveDir(path);
}

std::vector<std::string> ListFolder(const FileSystem& files, const std::string& host_folder) {
  std::vector<std::string> names;
  if (files.List(host_folder, names) != 0) names.clear();
  std::sort(names.begin(), names.end());
  return names;
}

// `dos_path` is copied, not moved: the arguments are evaluated in no fixed order, and a move could
// empty it before ToHost reads it.
DosFile::DosFile(const DosPaths& paths, std::string dos_path, OpenMode mode)
    : DosFile(paths.Files(), paths.ToHost(dos_path), dos_path, mode) {}

DosFile::DosFile(FileSystem& files, std::string host_path, std::string dos_path, OpenMode mode)
    : files_(&files), mode_(mode), dos_path_(std::move(dos_path)), host_path_(std::move(host_path)) {
  using namespace open_flag;
  int flags = 0;
  // Output and Append open for writing only, so ReadAt, and RewriteAt which begins with it, need
  // Random, Binary or Update.
  switch (mode) {
    case OpenMode::Random:
    case OpenMode::Binary: flags = kReadWrite | kCreate; break;
    case OpenMode::Update: flags = kReadWrite; break;
    case OpenMode::Output: flags = kWrite | kCreate | kTruncate; break;
    case OpenMode::Append: flags = kWrite | kCreate | kAppend; break;
    case OpenMode::Input: flags = kRead; break;
  }
  fd_ = files.Open(host_path_, flags, 0666);
  if (fd_ < 0) FileFailure("cannot open", dos_path_, host_path_, -fd_);
  FileInfo info;
  // Opening a folder for reading succeeds, so Input would otherwise get this far with one.
  if (files.StatFd(fd_, info) == 0 && info.kind == FileKind::Directory) {
    // The destructor does not run when this constructor throws, so the descriptor is closed here.
    files.Close(fd_);
    fd_ = -1;
    FileFailure("cannot open", dos_path_, host_path_, EISDIR);
  }
}

DosFile::~DosFile() {
  // The result is dropped because a destructor must not throw; call Close to learn of a failure.
  if (fd_ >= 0) files_->Close(fd_);
}

// The member defaults set fd_ to -1 first, so the assignment finds nothing to close.
DosFile::DosFile(DosFile&& other) noexcept { *this = std::move(other); }

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) files_->Close(fd_);
    files_ = other.files_;
    fd_ = other.fd_;
    mode_ = other.mode_;
    dos_path_ = std::move(other.dos_path_);
    host_path_ = std::move(other.host_path_);
    out_pos_ = other.out_pos_;
    in_buf_ = std::move(other.in_buf_);
    in_pos_ = other.in_pos_;
    in_eof_ = other.in_eof_;
    // Exactly one object may own the descriptor, or it would be closed twice.
    other.fd_ = -1;
  }
  return *this;
}

std::int64_t DosFile::Length() const {
  FileInfo info;
  if (const int r = files_->StatFd(fd_, info); r != 0) FileFailure("cannot read", dos_path_, host_path_, -r);
  return info.size;
}

std::string DosFile::ReadAt(std::int64_t offset, std::size_t size) const {
  std::string out(size, '\0');
  std::size_t got = 0;
  // A short read is continued until a read returns 0: 128 bytes asked at 256 of a 300-byte file
  // give 44.
  while (got < size) {
    const long long n =
        files_->ReadAt(fd_, offset + static_cast<std::int64_t>(got), std::span<char>(out.data() + got, size - got));
    if (n == -EINTR) continue;
    if (n < 0) FileFailure("cannot read", dos_path_, host_path_, static_cast<int>(-n));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::string DosFile::ReadRecord(std::int64_t offset, std::size_t size, bool& at_end) const {
  std::string out = ReadAt(offset, size);
  // The same read gives 44 bytes and 84 zeros with `at_end` true; a record ending exactly at the
  // file's end leaves it false.
  at_end = out.size() < size;
  out.resize(size, '\0');
  return out;
}

void DosFile::WriteAt(std::int64_t offset, std::string_view bytes) {
  if (const int r = WriteAll(*files_, fd_, bytes, offset); r != 0)
    FileFailure("cannot write", dos_path_, host_path_, -r);
}

void DosFile::RewriteAt(std::int64_t offset, std::string_view bytes) {
  // The old bytes must be read before the first write. With a 128-byte record at 256 of a 300-byte
  // file, `before` holds 44: a stop after 60 puts back 44 and cuts to 300, a stop after 30 puts
  // back 30 and cuts nothing.
  const std::string before = ReadAt(offset, bytes.size());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const long long n = files_->WriteAt(fd_, offset + static_cast<std::int64_t>(done), bytes.substr(done));
    if (n == -EINTR) continue;
    if (n <= 0) {
      // What was written lies below where the write stopped, so it can be
      // written again; beyond the old end there was nothing to put back.
      WriteAll(*files_, fd_, std::string_view(before).substr(0, std::min(done, before.size())), offset);
      if (done > before.size()) files_->Truncate(fd_, offset + static_cast<std::int64_t>(before.size()));
      FileFailure("cannot write", dos_path_, host_path_, n < 0 ? static_cast<int>(-n) : EIO);
    }
    done += static_cast<std::size_t>(n);
  }
}

void DosFile::Write(std::string_view bytes) {
  if (mode_ != OpenMode::Append) {
    WriteAt(out_pos_, bytes);
    // Moved only after WriteAt succeeds, so a write after a failed one starts at the same place.
    out_pos_ += static_cast<std::int64_t>(bytes.size());
    return;
  }
  // A line that does not fit (a full disk) must not stay half written: the
  // file is cut back to where this write began, unless another writer has
  // added to it meanwhile.
  FileInfo before;
  const bool sized = files_->StatFd(fd_, before) == 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const long long n = files_->Write(fd_, bytes.substr(done));
    if (n == -EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? static_cast<int>(-n) : EIO;
      FileInfo now;
      // From 1000 bytes with 12 written, only a size of 1012 is cut back to 1000; any other size
      // means the file changed otherwise.
      if (sized && done > 0 && files_->StatFd(fd_, now) == 0 &&
          now.size == before.size + static_cast<std::int64_t>(done))
        files_->Truncate(fd_, before.size);
      FileFailure("cannot write", dos_path_, host_path_, err);
    }
    done += static_cast<std::size_t>(n);
  }
}

// Callers come here only with the buffer used up, so it never holds more than one chunk. in_pos_
// restarts at 0.
void DosFile::Fill() {
  if (in_eof_) return;
  if (in_pos_ > 0) {
    in_buf_.erase(0, in_pos_);
    in_pos_ = 0;
  }
  char chunk[65536];
  for (;;) {
    const long long n = files_->Read(fd_, chunk);
    if (n == -EINTR) continue;
    if (n < 0) FileFailure("cannot read", dos_path_, host_path_, static_cast<int>(-n));
    if (n == 0) in_eof_ = true;
    in_buf_.append(chunk, static_cast<std::size_t>(n));
    return;
  }
}

bool DosFile::AtEnd() {
  if (in_pos_ >= in_buf_.size()) Fill();
  // Byte 26 is looked at but not consumed, so the end is reported again on later calls.
  return in_pos_ >= in_buf_.size() || in_buf_[in_pos_] == '\x1a';
}

std::string DosFile::ReadLine() {
  if (AtEnd()) throw RuntimeError("cannot read " + host_path_ + ": input past end of file; DOS path", dos_path_);
  std::string line;
  for (;;) {
    if (in_pos_ >= in_buf_.size()) {
      Fill();
      // A last line without a line end is still returned.
      if (in_pos_ >= in_buf_.size()) return line;
    }
    char c = in_buf_[in_pos_];
    if (c == '\x1a') return line;
    ++in_pos_;
    if (c == '\n') return line;
    if (c == '\r') {
      // CR LF may be split between two chunks; without this look ahead the LF would come back as
      // an extra empty line.
      if (in_pos_ >= in_buf_.size()) Fill();
      if (in_pos_ < in_buf_.size() && in_buf_[in_pos_] == '\n') ++in_pos_;
      return line;
    }
    line.push_back(c);
  }
}

void DosFile::Sync() {
  if (fd_ < 0 || mode_ == OpenMode::Input) return;
  // A file that cannot be synced (a pipe, some special files) has nothing
  // on a disk to wait for.
  if (const int r = files_->Sync(fd_); r != 0 && r != -EINVAL) FileFailure("cannot write", dos_path_, host_path_, -r);
}

void DosFile::Close() {
  if (fd_ < 0) return;
  const int r = files_->Close(fd_);
  // Cleared before any throw, so the destructor cannot close a number that may since belong to
  // another file.
  fd_ = -1;
  if (r != 0 && r != -EINTR) FileFailure("cannot close", dos_path_, host_path_, -r);
}

void DeleteDosFile(const DosPaths& paths, const std::string& dos_path) {
  const std::string host = paths.ToHost(dos_path);
  if (const int r = paths.Files().Unlink(host); r != 0) FileFailure("cannot delete", dos_path, host, -r);
}

// Stat follows links, so a link to a regular file counts and a dangling one does not.
bool IsRegularFile(const FileSystem& files, const std::string& host_path) {
  FileInfo info;
  return files.Stat(host_path, info) == 0 && info.kind == FileKind::Regular;
}

bool DosFileExists(const DosPaths& paths, const std::string& dos_path) {
  return IsRegularFile(paths.Files(), paths.ToHost(dos_path));
}

void RenameDosFile(const DosPaths& paths, const std::string& from_dos, const std::string& to_dos) {
  const std::string from = paths.ToHost(from_dos);
  const std::string to = paths.ToHost(to_dos);
  if (const int r = paths.Files().Rename(from, to, true); r != 0)
    FileFailure("cannot rename", from_dos, from + " to " + to, -r);
}

bool RenameDosFileIfFree(const DosPaths& paths, const std::string& from_dos, const std::string& to_dos) {
  const std::string from = paths.ToHost(from_dos);
  const std::string to = paths.ToHost(to_dos);
  const int r = RenameIfFree(paths.Files(), from, to);
  // Only a taken name is an ordinary answer; other failures throw.
  if (r == -EEXIST) return false;
  if (r != 0) FileFailure("cannot rename", from_dos, from + " to " + to, -r);
  return true;
}

bool IsRunnableFile(const FileSystem& files, const std::string& host_path) {
  // The kind is checked first because folders carry execute permission too, meaning search.
  return IsRegularFile(files, host_path) && files.CanExecute(host_path) == 0;
}

}  // namespace kx
