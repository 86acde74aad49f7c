#include "bimodem/uploads.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <random>

#include "bimodem/bbs_lists.h"
#include "bimodem/dos_name.h"
#include "bimodem/notes.h"
#include "platform/files.h"
#include "platform/runtime_error.h"
#include "platform/text.h"

namespace kx::bimodem {

namespace {

constexpr std::string_view kPrivatePrefix = ".bimodem-";
// The longest 8.3 name.
constexpr std::size_t kLongestDosName = 12;
// How often a private folder is made anew after another run took it away.
constexpr int kLockAttempts = 3;
// How many names are tried for one private folder before giving up.
constexpr int kNameAttempts = 100;

// A name rz wrote below the private folder: relative, no way up.
bool StaysInside(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find('/', start);
    if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// Six letters or digits, as mkdtemp gives them.
std::string RandomSuffix() {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string out;
  for (int i = 0; i < 6; ++i) out += kChars[pick(random)];
  return out;
}

// A new folder only this user may enter, under a name no file had; nothing
// when none can be made.
std::optional<std::string> MakePrivateFolder(FileSystem& files, const std::string& parent) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string path = parent + "/" + std::string(kPrivatePrefix) + RandomSuffix();
    const int made = files.MakeDir(path, 0700);
    if (made == 0) return path;
    if (made != -EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

int OpenFolder(FileSystem& files, const std::string& path) {
  using namespace open_flag;
  return files.Open(path, kRead | kDirectory | kNoFollow, 0);
}

// A private folder whose run is gone: no lock on it. Ours are never seen
// here, for they are made after this.
void RemoveIfLeft(FileSystem& files, const std::string& path) {
  const int fd = OpenFolder(files, path);
  if (fd < 0) return;
  if (files.LockFolder(fd) == 0) {
    RemoveTree(files, path);
    Note("removed the private folder an earlier run left: " + path);
  }
  files.Close(fd);
}

// The regular files below a folder, by their paths below `top`; links are
// not followed.
void AddFilesBelow(const FileSystem& files, const std::string& top, const std::string& below,
                   std::vector<std::string>& names) {
  for (const auto& entry : ListFolder(files, below.empty() ? top : top + "/" + below)) {
    const std::string name = below.empty() ? entry : below + "/" + entry;
    FileInfo info;
    if (files.LinkStat(top + "/" + name, info) != 0) continue;
    if (info.kind == FileKind::Directory) AddFilesBelow(files, top, name, names);
    if (info.kind == FileKind::Regular) names.push_back(name);
  }
}

// Every byte of one open file after the other's end.
bool CopyBytes(FileSystem& files, int in, int out) {
  char buf[65536];
  std::int64_t at = 0;
  for (;;) {
    const long long n = files.Read(in, buf);
    if (n == -EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (WriteAll(files, out, std::string_view(buf, static_cast<std::size_t>(n)), at) != 0) return false;
    at += n;
  }
}

// The first day a DOS date holds; no upload was made before it.
constexpr std::int64_t kFirstDosDay = 315532800;  // 1 January 1980

// Why an upload is not stored: its log letter and the sysop's note.
struct Refusal {
  char result;
  std::string why;
};

}  // namespace

bool CopyNew(FileSystem& files, const std::string& from, const std::string& to) {
  using namespace open_flag;
  const int in = files.Open(from, kRead, 0);
  if (in < 0) return false;
  const int out = files.Open(to, kWrite | kCreate | kExclusive, 0644);
  bool ok = out >= 0 && CopyBytes(files, in, out);
  files.Close(in);
  if (out >= 0 && files.Close(out) != 0) ok = false;
  if (!ok && out >= 0) files.Unlink(to);
  return ok;
}

bool IsReservedName(const std::string& dos_name) {
  // The area's list, the copy some list tools keep of it, and the
  // description file of 4DOS-style shells.
  static constexpr std::array<std::string_view, 3> kReserved = {"FILES.BBS", "FILES.BAK", "DESCRIPT.ION"};
  return std::find(kReserved.begin(), kReserved.end(), dos_name) != kReserved.end();
}

UploadFolder::UploadFolder(const DosPaths& paths, std::string dos_folder, std::vector<std::string> reject_folders)
    : paths_(paths), files_(paths.Files()), dos_folder_(std::move(dos_folder)), rejects_(std::move(reject_folders)) {
  if (WithBackslash(dos_folder_).size() + kLongestDosName > kLogPathLimit)
    throw RuntimeError("the upload folder's path leaves no room for a file name in the log", dos_folder_);
  auto host = HostFolderOf(paths_, dos_folder_);
  if (!host) throw RuntimeError("the upload folder is not there", dos_folder_);
  host_folder_ = *host;
  RemoveFoldersLeft();
  TakePrivateFolder();
}

UploadFolder::~UploadFolder() {
  RemoveTree(files_, private_);
  files_.Close(lock_fd_);
}

void UploadFolder::RemoveFoldersLeft() {
  for (const auto& entry : ListFolder(files_, host_folder_))
    if (entry.rfind(kPrivatePrefix, 0) == 0) RemoveIfLeft(files_, host_folder_ + "/" + entry);
}

void UploadFolder::TakePrivateFolder() {
  // Another run's clean-up may take a folder between its making and its
  // lock; the lock counts only on the folder that still stands there.
  for (int attempt = 0; attempt < kLockAttempts && lock_fd_ < 0; ++attempt) {
    const auto made = MakePrivateFolder(files_, host_folder_);
    if (!made) break;
    const int fd = OpenFolder(files_, *made);
    FileInfo held, named;
    if (fd >= 0 && files_.LockFolder(fd) == 0 && files_.StatFd(fd, held) == 0 && files_.Stat(*made, named) == 0 &&
        held.SameFile(named)) {
      lock_fd_ = fd;
      private_ = *made;
    } else if (fd >= 0) {
      files_.Close(fd);
    }
  }
  if (lock_fd_ < 0) throw RuntimeError("cannot make a private folder in the upload folder", dos_folder_);
}

std::vector<std::string> UploadFolder::Waiting() const {
  std::vector<std::string> names;
  AddFilesBelow(files_, private_, "", names);
  std::sort(names.begin(), names.end());
  return names;
}

bool UploadFolder::StandsInAreas(const std::string& dos_name) const {
  std::vector<std::string> folders = rejects_;
  folders.push_back(dos_folder_);
  for (const auto& folder : folders) {
    try {
      // The lookup ignores case, so a file listed in another spelling counts too.
      FileInfo info;
      if (files_.LinkStat(paths_.ToHost(WithBackslash(folder) + dos_name), info) == 0) return true;
    } catch (const RuntimeError& e) {
      Note(std::string("reject folder skipped: ") + e.what());
    }
  }
  return false;
}

bool UploadFolder::Taken(const std::string& dos_name) const {
  return batch_.count(dos_name) > 0 || IsReservedName(dos_name) || StandsInAreas(dos_name);
}

// One file on its way from the private folder: where its bytes are, the
// DOS name it gets and its record as it stands.
class UploadFolder::Pending {
 public:
  Pending(UploadFolder& folder, const Arrival& arrival)
      : folder_(folder), files_(folder.files_), arrival_(arrival), shown_(Quoted(arrival.sent_name)) {
    FindBytes();
    name_ = NextName();
    StartRecord();
  }

  // Takes the DOS name for this batch, unless the name cannot be had.
  std::optional<Refusal> ClaimName() {
    if (!name_) return Refusal{TransferLogRecord::kRefused, "refused: its name gives no DOS name"};
    log_.file_path += name_->name;
    if (name_->as_sent) {
      if (IsReservedName(name_->name))
        return Refusal{TransferLogRecord::kRefused, "refused: the area's own files have that name"};
      if (folder_.batch_.count(name_->name) > 0 || folder_.StandsInAreas(name_->name)) return Duplicate();
    }
    folder_.batch_.insert(name_->name);
    return std::nullopt;
  }

  // Whether rz passed the file on whole.
  std::optional<Refusal> CheckArrival() const {
    const bool inside = StaysInside(arrival_.sent_name);
    if (arrival_.how == Arrival::How::Refused)
      return Refusal{TransferLogRecord::kRefused, inside ? "refused by rz, which ended the batch"
                                                         : "refused: its name leads out of the upload folder, "
                                                           "and rz ended the batch"};
    if (arrival_.how == Arrival::How::Skipped) return Refusal{TransferLogRecord::kRefused, "refused: " + WhySkipped()};
    if (!inside) return Refusal{TransferLogRecord::kRefused, "refused: its name leads out of the upload folder"};
    if (arrival_.no_space || from_.empty() || !arrival_.announced || *arrival_.announced != info_.size) {
      // rz deletes what it had of a file it gives up on.
      const long long arrived = std::max<long long>(from_.empty() ? 0 : info_.size, arrival_.received);
      return Refusal{TransferLogRecord::kAborted,
                     std::string(arrival_.no_space ? "cut off by a full upload space: " : "cut off: ") +
                         std::to_string(arrived) + " of " +
                         (arrival_.announced ? std::to_string(*arrival_.announced) : "?") + " bytes"};
    }
    return std::nullopt;
  }

  // The sender's mode bits (setuid included) never reach the upload folder.
  std::optional<Refusal> MakeModePlain() {
    using namespace open_flag;
    int fd = files_.Open(from_, kRead | kNoFollow, 0);
    // rz gives the file the sender's mode, which may deny its owner reading.
    if (fd == -EACCES) fd = files_.Open(from_, kWrite | kNoFollow, 0);
    const bool plain = fd >= 0 && files_.SetMode(fd, 0644) == 0;
    if (fd >= 0) files_.Close(fd);
    if (!plain) return Refusal{TransferLogRecord::kRefused, "refused: its mode could not be made 0644"};
    return std::nullopt;
  }

  // Renames it into the upload folder, never over a file: one that came
  // meanwhile makes a duplicate of a name as sent, and a made name takes
  // the next free number.
  std::optional<Refusal> MoveIntoPlace() {
    for (;;) {
      const int moved = RenameIfFree(files_, from_, folder_.host_folder_ + "/" + name_->name);
      if (moved == 0) return std::nullopt;
      if (moved != -EEXIST)
        return Refusal{TransferLogRecord::kRefused, "refused: it could not be moved into place"};
      if (name_->as_sent) return Duplicate();
      name_ = NextName();
      if (!name_) return Refusal{TransferLogRecord::kRefused, "refused: no free DOS name is left for it"};
      log_.file_path = WithBackslash(folder_.dos_folder_) + name_->name;
      folder_.batch_.insert(name_->name);
    }
  }

  LogEntry Refuse(const Refusal& refusal) {
    log_.result = refusal.result;
    if (refusal.result == TransferLogRecord::kAborted) log_.cps = 0;
    Note("upload " + shown_ + (name_ ? " (" + name_->name + ")" : "") + " " + refusal.why);
    if (!from_.empty()) files_.Unlink(from_);
    return log_;
  }

  LogEntry Stored() {
    log_.result = TransferLogRecord::kCompleted;
    if (!EqualsNoCase(name_->name, arrival_.sent_name)) Note("upload " + shown_ + " stored as " + name_->name);
    return log_;
  }

 private:
  // The regular file rz wrote under the sent name; anything else there goes.
  void FindBytes() {
    if (arrival_.how != Arrival::How::Received || !StaysInside(arrival_.sent_name)) return;
    from_ = folder_.private_ + "/" + arrival_.sent_name;
    if (files_.LinkStat(from_, info_) != 0 || info_.kind != FileKind::Regular) {
      RemoveTree(files_, from_);
      from_.clear();
    }
  }

  // rz passes over a name under which something stands where it would
  // write: outside the private folder, or a file or folder of this batch.
  std::string WhySkipped() const {
    const std::string& name = arrival_.sent_name;
    if (!StaysInside(name)) return "its name leads out of the upload folder";
    if (folder_.sent_.count(name)) return "a file of that name came earlier in the batch";
    for (const auto& earlier : folder_.sent_)
      if (earlier.starts_with(name + "/")) return "an earlier file of the batch made a folder of that name";
    return "rz passed over it";
  }

  // A time the sender did not give, which rz makes up, or one still to
  // come: the file gets the time it arrived.
  std::time_t FileTime() {
    const std::time_t now = std::time(nullptr);
    if (from_.empty()) return now;
    if (info_.modified_s >= kFirstDosDay && info_.modified_s <= now) return static_cast<std::time_t>(info_.modified_s);
    files_.SetModified(from_, now, 0);
    return now;
  }

  std::optional<UploadName> NextName() const {
    return UploadDosName(arrival_.sent_name, [this](const std::string& name) { return folder_.Taken(name); });
  }

  void StartRecord() {
    log_.direction = TransferLogRecord::kReceived;
    log_.file_path = WithBackslash(folder_.dos_folder_);
    log_.sent_name = arrival_.sent_name;
    const long long told = arrival_.received > 0 ? arrival_.received : arrival_.announced.value_or(0);
    log_.file_size = LogSizeOf(!from_.empty() ? info_.size : told);
    log_.file_date = DosDateOf(FileTime());
    log_.cps = from_.empty() ? std::int16_t{0} : CpsOf(info_.size, arrival_.elapsed_ms);
  }

  static Refusal Duplicate() {
    return {TransferLogRecord::kDuplicate, "refused: a file of that name is already there"};
  }

  UploadFolder& folder_;
  FileSystem& files_;
  const Arrival& arrival_;
  const std::string shown_;
  std::string from_;  // "" when no bytes of it are there
  FileInfo info_;
  std::optional<UploadName> name_;
  LogEntry log_;
};

LogEntry UploadFolder::Settle(const Arrival& arrival) {
  const LogEntry log = SettleOne(arrival);
  sent_.insert(arrival.sent_name);
  return log;
}

LogEntry UploadFolder::SettleOne(const Arrival& arrival) {
  Pending upload(*this, arrival);
  if (auto refusal = upload.ClaimName()) return upload.Refuse(*refusal);
  if (auto refusal = upload.CheckArrival()) return upload.Refuse(*refusal);
  if (auto refusal = upload.MakeModePlain()) return upload.Refuse(*refusal);
  if (auto refusal = upload.MoveIntoPlace()) return upload.Refuse(*refusal);
  return upload.Stored();
}

}  // namespace kx::bimodem
