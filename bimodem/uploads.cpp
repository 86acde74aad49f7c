#include "bimodem/uploads.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "bimodem/bbs_lists.h"
#include "bimodem/dos_name.h"
#include "bimodem/notes.h"
#include "platform/runtime_error.h"
#include "platform/text.h"

namespace kx::bimodem {

namespace {

constexpr std::string_view kPrivatePrefix = ".bimodem-";
// The longest 8.3 name.
constexpr std::size_t kLongestDosName = 12;

// A name rz wrote below the private folder: relative, no way up.
bool StaysInside(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : std::filesystem::path(name))
    if (part == "..") return false;
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A private folder whose run is gone: no lock on it. Ours are never seen
// here, for they are made after this.
void RemoveIfLeft(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    Note("removed the private folder an earlier run left: " + path);
  }
  ::close(fd);
}

}  // namespace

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

bool IsReservedName(const std::string& dos_name) {
  // The area's list, the copy some list tools keep of it, and the
  // description file of 4DOS-style shells.
  static constexpr std::array<std::string_view, 3> kReserved = {"FILES.BBS", "FILES.BAK", "DESCRIPT.ION"};
  return std::find(kReserved.begin(), kReserved.end(), dos_name) != kReserved.end();
}

UploadFolder::UploadFolder(const DosPaths& paths, std::string dos_folder, std::vector<std::string> reject_folders)
    : paths_(paths), dos_folder_(std::move(dos_folder)), rejects_(std::move(reject_folders)) {
  if (WithBackslash(dos_folder_).size() + kLongestDosName > kLogPathLimit)
    throw RuntimeError("the upload folder's path leaves no room for a file name in the log", dos_folder_);
  auto host = HostFolderOf(paths_, dos_folder_);
  if (!host) throw RuntimeError("the upload folder is not there", dos_folder_);
  host_folder_ = *host;
  for (const auto& entry : ListFolder(host_folder_))
    if (entry.rfind(kPrivatePrefix, 0) == 0) RemoveIfLeft(host_folder_ + "/" + entry);

  // Another run's clean-up may take a folder between its making and its
  // lock; the lock counts only on the folder that still stands there.
  for (int attempt = 0; attempt < 3 && lock_fd_ < 0; ++attempt) {
    std::string pattern = host_folder_ + "/" + std::string(kPrivatePrefix) + "XXXXXX";
    if (!::mkdtemp(pattern.data())) break;
    const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat held, named;
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
        ::stat(pattern.c_str(), &named) == 0 && SameFile(held, named)) {
      lock_fd_ = fd;
      private_ = pattern;
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  if (lock_fd_ < 0) throw RuntimeError("cannot make a private folder in the upload folder", dos_folder_);
}

UploadFolder::~UploadFolder() {
  std::error_code ec;
  std::filesystem::remove_all(private_, ec);
  ::close(lock_fd_);
}

std::vector<std::string> UploadFolder::Waiting() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(private_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec))
      names.push_back(std::filesystem::relative(it->path(), private_, ec).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool UploadFolder::StandsInAreas(const std::string& dos_name) const {
  std::vector<std::string> folders = rejects_;
  folders.push_back(dos_folder_);
  for (const auto& folder : folders) {
    try {
      // The lookup ignores case, so a file listed in another spelling counts too.
      struct stat st;
      if (::lstat(paths_.ToHost(WithBackslash(folder) + dos_name).c_str(), &st) == 0) return true;
    } catch (const RuntimeError& e) {
      Note(std::string("reject folder skipped: ") + e.what());
    }
  }
  return false;
}

bool UploadFolder::Taken(const std::string& dos_name) const {
  return batch_.count(dos_name) > 0 || IsReservedName(dos_name) || StandsInAreas(dos_name);
}

LogEntry UploadFolder::Settle(const Arrival& arrival) {
  const std::string shown = Shown(arrival.sent_name);
  std::string from;
  struct stat st {};
  if (arrival.how == Arrival::How::Received && StaysInside(arrival.sent_name)) {
    from = private_ + "/" + arrival.sent_name;
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      std::error_code ec;
      std::filesystem::remove_all(from, ec);
      from.clear();
    }
  }
  auto taken = [this](const std::string& name) { return Taken(name); };
  auto name = UploadDosName(arrival.sent_name, taken);

  LogEntry log;
  log.direction = 'R';
  log.file_path = WithBackslash(dos_folder_);
  log.file_size = LogSizeOf(!from.empty() ? st.st_size : arrival.announced.value_or(0));
  log.file_date = DosDateOf(!from.empty() ? st.st_mtime : std::time(nullptr));
  log.cps = from.empty() ? std::int16_t{0} : CpsOf(st.st_size, arrival.elapsed_ms);
  auto refuse = [&](char result, const std::string& why) {
    log.result = result;
    if (result == log_result::kAborted) log.cps = 0;
    Note("upload " + shown + (name ? " (" + name->name + ")" : "") + " " + why);
    if (!from.empty()) ::unlink(from.c_str());
    return log;
  };

  if (!name) return refuse(log_result::kRefused, "refused: its name gives no DOS name");
  log.file_path += name->name;
  if (name->as_sent) {
    if (IsReservedName(name->name)) return refuse(log_result::kRefused, "refused: the area's own files have that name");
    if (batch_.count(name->name) > 0 || StandsInAreas(name->name))
      return refuse(log_result::kDuplicate, "refused: a file of that name is already there");
  }
  batch_.insert(name->name);
  if (arrival.how == Arrival::How::Refused) return refuse(log_result::kRefused, "refused by rz, which ended the batch");
  if (arrival.how == Arrival::How::Skipped)
    return refuse(log_result::kRefused, "refused: a file of that name came earlier in the batch");
  if (from.empty() || !arrival.announced || *arrival.announced != st.st_size)
    return refuse(log_result::kAborted, "cut off: " + std::to_string(from.empty() ? 0 : st.st_size) + " of " +
                                            (arrival.announced ? std::to_string(*arrival.announced) : "?") + " bytes");

  // The sender's mode bits (setuid included) never reach the upload folder.
  ::chmod(from.c_str(), 0644);
  for (;;) {
    const std::string to = host_folder_ + "/" + name->name;
    // Never over a file that appeared meanwhile.
    int moved = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) {
      // A file system without that flag: a hard link cannot replace either.
      moved = ::link(from.c_str(), to.c_str());
      if (moved == 0) ::unlink(from.c_str());
    }
    if (moved == 0) break;
    if (errno != EEXIST) return refuse(log_result::kRefused, "refused: it could not be moved into place");
    if (name->as_sent) return refuse(log_result::kDuplicate, "refused: a file of that name is already there");
    // A file of that name came meanwhile: the next free number.
    name = UploadDosName(arrival.sent_name, taken);
    if (!name) return refuse(log_result::kRefused, "refused: no free DOS name is left for it");
    log.file_path = WithBackslash(dos_folder_) + name->name;
    batch_.insert(name->name);
  }
  log.result = log_result::kCompleted;
  if (!EqualsNoCase(name->name, arrival.sent_name)) Note("upload " + shown + " stored as " + name->name);
  return log;
}

}  // namespace kx::bimodem
