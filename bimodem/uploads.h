// Where uploads land. Files arrive first in a private folder made empty
// inside the upload folder, so the sender can never overwrite or append to
// a file anywhere, and the move into place is a rename on one file system.
// Each file the caller sent is then settled: stored under its DOS name, or
// refused or cut off, and always with its log record.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bimodem/log_writer.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"

namespace kx::bimodem {

// Copies a file's bytes to a new file (mode 0644); false on any failure,
// with nothing left behind.
bool CopyNew(FileSystem& files, const std::string& from, const std::string& to);

// The names the upload folder's own files have, which no upload may take.
bool IsReservedName(const std::string& dos_name);

// One file as the receiver told of it.
struct Arrival {
  enum class How {
    Received,  // the receiver wrote it, whole or not, into the private folder
    Refused,   // the receiver refused its name and ended the batch
    Skipped,   // the receiver passed over it: a file of that name was there
  };
  std::string sent_name;               // as the sender gave it
  How how = How::Received;
  std::optional<long long> announced;  // the size the sender gave; unknown: cut off
  long long elapsed_ms = 0;
  long long received = 0;  // the bytes the receiver told of, which it may delete when cut off
  bool no_space = false;   // the receiver could not write it out: the upload space is full
};

class UploadFolder {
 public:
  // `reject_folders` are the DOS folders of KESTRIX.REJ. A RuntimeError when
  // the upload folder is not there, its path leaves no room for a name in
  // the log, or no private folder can be made in it. Private folders that
  // earlier runs left and no run holds any more are removed first.
  UploadFolder(const DosPaths& paths, std::string dos_folder, std::vector<std::string> reject_folders);
  ~UploadFolder();
  UploadFolder(const UploadFolder&) = delete;
  UploadFolder& operator=(const UploadFolder&) = delete;

  const std::string& PrivateFolder() const { return private_; }

  // The paths of the regular files in the private folder and the folders
  // below it, relative to it, in byte order.
  std::vector<std::string> Waiting() const;

  // The record of one file; its bytes are gone from the private folder
  // either way.
  LogEntry Settle(const Arrival& arrival);

 private:
  class Pending;

  LogEntry SettleOne(const Arrival& arrival);
  void RemoveFoldersLeft();
  void TakePrivateFolder();
  bool StandsInAreas(const std::string& dos_name) const;
  bool Taken(const std::string& dos_name) const;

  const DosPaths& paths_;
  FileSystem& files_;
  std::string dos_folder_;
  std::string host_folder_;
  std::vector<std::string> rejects_;
  std::string private_;
  int lock_fd_ = -1;             // held while this run uses the private folder
  std::set<std::string> batch_;  // the names given so far
  std::set<std::string> sent_;   // the names settled so far, as sent
};

}  // namespace kx::bimodem
