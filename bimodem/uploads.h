// Where uploads land. Files arrive first in a private folder of their own,
// made empty beside the upload folder, so the sender can never overwrite or
// append to a file anywhere; each is then given its DOS name and either
// moved into the upload folder or removed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bimodem/log_writer.h"
#include "platform/dos_path.h"

namespace kx::bimodem {

// Copies a file's bytes to a new file (mode 0644); false on any failure,
// with nothing left behind.
bool CopyNew(const std::string& from, const std::string& to);

class UploadFolder {
 public:
  // `reject_folders` are the DOS folders of KESTRIX.REJ. A RuntimeError when
  // the upload folder is not there or no private folder can be made beside it.
  UploadFolder(const DosPaths& paths, std::string dos_folder, std::vector<std::string> reject_folders);
  ~UploadFolder();
  UploadFolder(const UploadFolder&) = delete;
  UploadFolder& operator=(const UploadFolder&) = delete;

  const std::string& PrivateFolder() const { return private_; }

  // The names standing in the private folder, in byte order.
  std::vector<std::string> Waiting() const;

  // Settles one file of the private folder. `announced` is the size the
  // sender gave (nothing when unknown: the file counts as cut off). Nothing
  // is returned for a name that cannot be made a DOS name; the file is gone
  // from the private folder either way.
  std::optional<LogEntry> Settle(const std::string& entry, std::optional<long long> announced,
                                 long long elapsed_ms);

 private:
  bool Duplicate(const std::string& dos_name) const;
  bool MoveIn(const std::string& from, const std::string& dos_name) const;

  const DosPaths& paths_;
  std::string dos_folder_;
  std::string host_folder_;
  std::vector<std::string> rejects_;
  std::string private_;
};

}  // namespace kx::bimodem
