#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/runtime_error.h"

namespace kx {

namespace {

// "cannot open /host/path: reason; DOS path: C:\PATH": what the sysop needs
// to find the file on this host and what the program called it.
[[noreturn]] void Fail(const std::string& what, const std::string& dos_path, const std::string& host_path, int err) {
  throw RuntimeError(what + " " + host_path + ": " + std::strerror(err) + "; DOS path", dos_path);
}

}  // namespace

DosFile::DosFile(const DosPaths& paths, std::string dos_path, OpenMode mode)
    : DosFile(paths.ToHost(dos_path), std::string(dos_path), mode) {}

DosFile::DosFile(std::string host_path, std::string dos_path, OpenMode mode)
    : mode_(mode), dos_path_(std::move(dos_path)), host_path_(std::move(host_path)) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Random:
    case OpenMode::Binary: flags |= O_RDWR | O_CREAT; break;
    case OpenMode::Update: flags |= O_RDWR; break;
    case OpenMode::Output: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case OpenMode::Input: flags |= O_RDONLY; break;
  }
  fd_ = ::open(host_path_.c_str(), flags, 0666);
  if (fd_ < 0) Fail("cannot open", dos_path_, host_path_, errno);
  struct stat st;
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    Fail("cannot open", dos_path_, host_path_, EISDIR);
  }
}

DosFile::~DosFile() {
  if (fd_ >= 0) ::close(fd_);
}

DosFile::DosFile(DosFile&& other) noexcept { *this = std::move(other); }

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    mode_ = other.mode_;
    dos_path_ = std::move(other.dos_path_);
    host_path_ = std::move(other.host_path_);
    out_pos_ = other.out_pos_;
    in_buf_ = std::move(other.in_buf_);
    in_pos_ = other.in_pos_;
    in_eof_ = other.in_eof_;
    other.fd_ = -1;
  }
  return *this;
}

std::int64_t DosFile::Length() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) Fail("cannot read", dos_path_, host_path_, errno);
  return st.st_size;
}

std::string DosFile::ReadAt(std::int64_t offset, std::size_t size) const {
  std::string out(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd_, out.data() + got, size - got, static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot read", dos_path_, host_path_, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::string DosFile::ReadRecord(std::int64_t offset, std::size_t size, bool& at_end) const {
  std::string out = ReadAt(offset, size);
  at_end = out.size() < size;
  out.resize(size, '\0');
  return out;
}

void DosFile::WriteAt(std::int64_t offset, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write", dos_path_, host_path_, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

void DosFile::Write(std::string_view bytes) {
  if (mode_ == OpenMode::Append) {
    // A line that does not fit (a full disk) must not stay half written:
    // the file is cut back to where this write began, unless another
    // writer has added to it meanwhile.
    struct stat before {};
    const bool sized = ::fstat(fd_, &before) == 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        struct stat now {};
        if (sized && done > 0 && ::fstat(fd_, &now) == 0 &&
            now.st_size == before.st_size + static_cast<off_t>(done)) {
          [[maybe_unused]] const int cut = ::ftruncate(fd_, before.st_size);
        }
        Fail("cannot write", dos_path_, host_path_, err);
      }
      done += static_cast<std::size_t>(n);
    }
    return;
  }
  WriteAt(out_pos_, bytes);
  out_pos_ += static_cast<std::int64_t>(bytes.size());
}

void DosFile::Fill() {
  if (in_eof_) return;
  if (in_pos_ > 0) {
    in_buf_.erase(0, in_pos_);
    in_pos_ = 0;
  }
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot read", dos_path_, host_path_, errno);
    }
    if (n == 0) in_eof_ = true;
    in_buf_.append(chunk, static_cast<std::size_t>(n));
    return;
  }
}

bool DosFile::AtEnd() {
  if (in_pos_ >= in_buf_.size()) Fill();
  return in_pos_ >= in_buf_.size() || in_buf_[in_pos_] == '\x1a';
}

std::string DosFile::ReadLine() {
  if (AtEnd()) throw RuntimeError("cannot read " + host_path_ + ": input past end of file; DOS path", dos_path_);
  std::string line;
  for (;;) {
    if (in_pos_ >= in_buf_.size()) {
      Fill();
      if (in_pos_ >= in_buf_.size()) return line;
    }
    char c = in_buf_[in_pos_];
    if (c == '\x1a') return line;
    ++in_pos_;
    if (c == '\n') return line;
    if (c == '\r') {
      if (in_pos_ >= in_buf_.size()) Fill();
      if (in_pos_ < in_buf_.size() && in_buf_[in_pos_] == '\n') ++in_pos_;
      return line;
    }
    line.push_back(c);
  }
}

void DosFile::Flush() {
  if (fd_ >= 0 && mode_ != OpenMode::Input && ::fsync(fd_) != 0 && errno != EINVAL)
    Fail("cannot write", dos_path_, host_path_, errno);
}

void DosFile::Close() {
  if (fd_ < 0) return;
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR) Fail("cannot close", dos_path_, host_path_, errno);
}

void DeleteDosFile(const DosPaths& paths, const std::string& dos_path) {
  const std::string host = paths.ToHost(dos_path);
  if (::unlink(host.c_str()) != 0) Fail("cannot delete", dos_path, host, errno);
}

bool IsRegularFile(const std::string& host_path) {
  struct stat st;
  return ::stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DosFileExists(const DosPaths& paths, const std::string& dos_path) { return IsRegularFile(paths.ToHost(dos_path)); }

void RenameDosFile(const DosPaths& paths, const std::string& from_dos, const std::string& to_dos) {
  const std::string from = paths.ToHost(from_dos);
  const std::string to = paths.ToHost(to_dos);
  if (std::rename(from.c_str(), to.c_str()) != 0) Fail("cannot rename", from_dos, from + " to " + to, errno);
}

bool RenameDosFileIfFree(const DosPaths& paths, const std::string& from_dos, const std::string& to_dos) {
  const std::string from = paths.ToHost(from_dos);
  const std::string to = paths.ToHost(to_dos);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // File systems without the no-replace rename: a new link fails on a taken
  // name just the same.
  if (errno != EINVAL && errno != ENOSYS) Fail("cannot rename", from_dos, from + " to " + to, errno);
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    Fail("cannot rename", from_dos, from + " to " + to, errno);
  }
  if (::unlink(from.c_str()) != 0) Fail("cannot delete", from_dos, from, errno);
  return true;
}

bool IsRunnableFile(const std::string& host_path) {
  struct stat st {};
  return stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         faccessat(AT_FDCWD, host_path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace kx
