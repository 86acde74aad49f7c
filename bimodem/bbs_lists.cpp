#include "bimodem/bbs_lists.h"

#include <algorithm>
#include <optional>
#include <set>

#include "bimodem/dos_name.h"
#include "bimodem/log_writer.h"
#include "bimodem/notes.h"
#include "hostdata/request_name.h"
#include "hostdata/transfer_records.h"
#include "platform/files.h"
#include "platform/runtime_error.h"
#include "platform/text.h"

namespace kx::bimodem {

namespace {

struct Area {
  std::string dos_folder;
  std::string host_folder;
  std::vector<std::string> entries;  // sorted, so a name spelt twice resolves the same way each run
};

// The files the requests name, looked up in the areas one request after
// the other.
class RequestedFiles {
 public:
  RequestedFiles(const DosPaths& paths, const std::vector<std::string>& folders) : files_(paths.Files()) {
    for (const auto& folder : folders) OpenArea(paths, folder);
  }

  // A plain name takes the first file of that name, a wildcard every match;
  // a request that answers to none stands for itself, so the caller is told.
  void Find(const std::string& request) {
    if (request.empty()) return;
    if (!IsPlainRequest(request) || !FindFiles(request)) {
      Note("no file for the request " + Quoted(request));
      found_.push_back({request, "", 0, std::time(nullptr), true, ""});
    }
  }

  std::vector<FoundFile> Found() && { return std::move(found_); }

 private:
  void OpenArea(const DosPaths& paths, const std::string& folder) {
    const auto host = HostFolderOf(paths, folder);
    if (!host) return;
    areas_.push_back({folder, *host, ListFolder(files_, *host)});
    if (auto real = RealPath(files_, *host)) real_folders_.push_back(*real);
  }

  // Whether any file answered the request.
  bool FindFiles(const std::string& request) {
    const bool wildcard = HasWildcard(request);
    bool answered = false;
    for (const auto& area : areas_) {
      for (const auto& entry : area.entries) {
        if (!MatchesWildcard(request, entry) || !IsDosName(entry)) continue;
        FileInfo info;
        if (files_.Stat(area.host_folder + "/" + entry, info) != 0 || info.kind != FileKind::Regular) continue;
        answered = Take(area, entry, info) || answered;
        if (!wildcard) return answered;
      }
    }
    return answered;
  }

  static bool IsPlainRequest(const std::string& request) {
    if (RequestStaysInAreas(request)) return true;
    Note("request ignored, not a plain file name: " + request);
    return false;
  }

  // Each name once, in the order found; a file that cannot be served
  // still takes its name. False when the file gets no record of its own.
  bool Take(const Area& area, const std::string& entry, const FileInfo& info) {
    const std::string name = UpperAscii(entry);
    if (!taken_.insert(name).second) return !too_long_.count(name);
    const std::string dos_path = WithBackslash(area.dos_folder) + name;
    const std::string host = area.host_folder + "/" + entry;
    if (dos_path.size() > kLogPathLimit) {
      Note("file skipped, its path is too long for the log: " + dos_path);
      too_long_.insert(name);
      return false;
    }
    const auto real_area = AreaOf(host);
    if (!real_area) {
      Note("file not sent, it is a link that leads out of the areas: " + dos_path);
      FileInfo link;
      const std::time_t when = files_.LinkStat(host, link) == 0 ? link.modified_s : 0;
      found_.push_back({dos_path, host, 0, when, true, ""});
    } else {
      found_.push_back({dos_path, host, static_cast<long long>(info.size), info.modified_s, false, *real_area});
    }
    return true;
  }

  // The area real folder a file's real path lies below: a link to a file of
  // another area is served, one to anywhere else is not.
  std::optional<std::string> AreaOf(const std::string& host) const {
    const auto real = RealPath(files_, host);
    if (!real) return std::nullopt;
    for (const auto& folder : real_folders_) {
      const std::string prefix = folder == "/" ? folder : folder + "/";
      if (real->size() > prefix.size() && real->compare(0, prefix.size(), prefix) == 0) return folder;
    }
    return std::nullopt;
  }

  FileSystem& files_;
  std::vector<Area> areas_;
  std::vector<std::string> real_folders_;
  std::set<std::string> taken_;
  std::set<std::string> too_long_;  // taken, but with no record
  std::vector<FoundFile> found_;
};

}  // namespace

std::optional<std::string> HostFolderOf(const DosPaths& paths, const std::string& dos_folder) {
  std::string host;
  try {
    host = paths.ToHost(WithBackslash(dos_folder));
  } catch (const RuntimeError& e) {
    Note(std::string("folder skipped: ") + e.what());
    return std::nullopt;
  }
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  FileInfo info;
  if (paths.Files().Stat(host, info) != 0 || info.kind != FileKind::Directory) return std::nullopt;
  return host;
}

std::vector<std::string> ReadFolderList(const DosPaths& paths, const std::string& dos_path) {
  std::vector<std::string> lines;
  if (!DosFileExists(paths, dos_path)) return lines;
  DosFile file(paths, dos_path, OpenMode::Input);
  while (!file.AtEnd()) {
    std::string line = file.ReadLine();
    if (!Trim(line).empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> ReadRequests(const DosPaths& paths, const std::string& dos_path) {
  std::vector<std::string> names;
  if (!DosFileExists(paths, dos_path)) return names;
  DosFile file(paths, dos_path, OpenMode::Input);
  const std::int64_t records = file.Length() / static_cast<std::int64_t>(PathFileRecord::kSize);
  for (std::int64_t i = 0; i < records; ++i) {
    const std::string rec = file.ReadAt(i * static_cast<std::int64_t>(PathFileRecord::kSize), PathFileRecord::kSize);
    if (rec.size() < PathFileRecord::kSize) break;
    names.push_back(Trim(rec.substr(PathFileRecord::kName, PathFileRecord::kNameSize)));
  }
  return names;
}

std::vector<FoundFile> FindRequestedFiles(const DosPaths& paths, const std::vector<std::string>& folders,
                                          const std::vector<std::string>& requests) {
  RequestedFiles search(paths, folders);
  for (const auto& request : requests) search.Find(request);
  return std::move(search).Found();
}

DownloadPlan PlanDownloads(const std::vector<FoundFile>& found, long long allowance) {
  DownloadPlan plan;
  long long total = 0;
  for (const auto& f : found) {
    if (f.never_sent) {
      plan.refused.push_back(f);
    } else if (f.size <= allowance - total) {
      total += f.size;
      plan.send.push_back(f);
    } else {
      plan.refused.push_back(f);
    }
  }
  return plan;
}

}  // namespace kx::bimodem
