#include "bimodem/uploads.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "bimodem/bbs_lists.h"
#include "bimodem/dos_name.h"
#include "bimodem/notes.h"
#include "platform/runtime_error.h"

namespace kx::bimodem {

bool CopyNew(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  if (!ok && out >= 0) ::unlink(to.c_str());
  return ok;
}

UploadFolder::UploadFolder(const DosPaths& paths, std::string dos_folder, std::vector<std::string> reject_folders)
    : paths_(paths), dos_folder_(std::move(dos_folder)), rejects_(std::move(reject_folders)) {
  auto host = HostFolderOf(paths_, dos_folder_);
  if (!host) throw RuntimeError("the upload folder is not there", dos_folder_);
  host_folder_ = *host;
  std::filesystem::path parent = std::filesystem::path(host_folder_).parent_path();
  if (parent.empty()) parent = ".";
  std::string pattern = (parent / ".bimodem-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw RuntimeError("cannot make a private folder beside the upload folder", dos_folder_);
  private_ = pattern;
}

UploadFolder::~UploadFolder() {
  std::error_code ec;
  std::filesystem::remove_all(private_, ec);
}

std::vector<std::string> UploadFolder::Waiting() const { return ListFolder(private_); }

bool UploadFolder::Duplicate(const std::string& dos_name) const {
  std::vector<std::string> folders = rejects_;
  folders.push_back(dos_folder_);
  for (const auto& folder : folders) {
    try {
      // The lookup ignores case, so a file listed in another spelling counts too.
      struct stat st;
      if (::stat(paths_.ToHost(WithBackslash(folder) + dos_name).c_str(), &st) == 0) return true;
    } catch (const RuntimeError& e) {
      Note(std::string("reject folder skipped: ") + e.what());
    }
  }
  return false;
}

bool UploadFolder::MoveIn(const std::string& from, const std::string& dos_name) const {
  const std::string to = host_folder_ + "/" + dos_name;
  // Never over a file that appeared meanwhile.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  // Another file system: copy beside the target, then put the copy in place.
  const std::string temp = host_folder_ + "/.bimodem-incoming-" + std::to_string(::getpid());
  if (!CopyNew(from, temp)) throw RuntimeError("cannot move an upload into the upload folder", dos_folder_);
  struct stat st;
  if (::stat(from.c_str(), &st) == 0) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, temp.c_str(), times, 0);
  }
  const bool placed = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ||
                      (errno != EEXIST && ::link(temp.c_str(), to.c_str()) == 0);
  ::unlink(temp.c_str());
  ::unlink(from.c_str());
  return placed;
}

std::optional<LogEntry> UploadFolder::Settle(const std::string& entry, std::optional<long long> announced,
                                             long long elapsed_ms) {
  const std::string from = private_ + "/" + entry;
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) {
    std::error_code ec;
    std::filesystem::remove_all(from, ec);
    return std::nullopt;
  }
  const auto dos_name = DosNameOf(entry);
  if (!dos_name) {
    Note("upload refused, no safe DOS name for it: " + entry);
    ::unlink(from.c_str());
    return std::nullopt;
  }
  LogEntry log;
  log.direction = 'R';
  log.file_path = WithBackslash(dos_folder_) + *dos_name;
  log.file_size = LogSizeOf(st.st_size);
  log.file_date = DosDateOf(st.st_mtime);
  log.cps = CpsOf(st.st_size, elapsed_ms);
  if (log.file_path.size() > kLogPathLimit) {
    Note("upload refused, its path is too long for the log: " + log.file_path);
    ::unlink(from.c_str());
    return std::nullopt;
  }
  if (!announced || *announced != st.st_size) {
    log.result = log_result::kAborted;
    ::unlink(from.c_str());
    return log;
  }
  // The sender's mode bits (setuid included) never reach the upload folder.
  ::chmod(from.c_str(), 0644);
  if (Duplicate(*dos_name) || !MoveIn(from, *dos_name)) {
    log.result = log_result::kDuplicate;
    ::unlink(from.c_str());
    return log;
  }
  log.result = log_result::kCompleted;
  return log;
}

}  // namespace kx::bimodem
