#include "bimodem/bbs_lists.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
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

// The path with every link resolved; "" when it cannot be.
std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return "";
  std::string out = real;
  std::free(real);
  return out;
}

// Whether a real path lies below one of the areas' real folders: a link to
// a file of another area is served, one to anywhere else is not.
bool InsideAreas(const std::string& real, const std::vector<std::string>& real_folders) {
  if (real.empty()) return false;
  for (const auto& folder : real_folders) {
    const std::string prefix = folder == "/" ? folder : folder + "/";
    if (real.size() > prefix.size() && real.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> ListFolder(const std::string& host_folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(host_folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> HostFolderOf(const DosPaths& paths, const std::string& dos_folder) {
  std::string host;
  try {
    host = paths.ToHost(WithBackslash(dos_folder));
  } catch (const RuntimeError& e) {
    Note(std::string("folder skipped: ") + e.what());
    return std::nullopt;
  }
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  struct stat st;
  if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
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
  std::vector<Area> areas;
  std::vector<std::string> real_folders;
  for (const auto& folder : folders) {
    if (auto host = HostFolderOf(paths, folder)) {
      areas.push_back({folder, *host, ListFolder(*host)});
      if (std::string real = RealPath(*host); !real.empty()) real_folders.push_back(real);
    }
  }

  std::vector<FoundFile> found;
  std::set<std::string> taken;
  for (const auto& request : requests) {
    if (request.empty()) continue;
    if (!RequestStaysInAreas(request)) {
      Note("request ignored, not a plain file name: " + request);
      continue;
    }
    const bool wildcard = HasWildcard(request);
    bool done = false;
    for (const auto& area : areas) {
      for (const auto& entry : area.entries) {
        if (!MatchesWildcard(request, entry) || !IsDosName(entry)) continue;
        const std::string host = area.host_folder + "/" + entry;
        struct stat st;
        if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string name = UpperAscii(entry);
        if (!wildcard) done = true;
        if (taken.insert(name).second) {
          const std::string dos_path = WithBackslash(area.dos_folder) + name;
          if (dos_path.size() > kLogPathLimit) {
            Note("file skipped, its path is too long for the log: " + dos_path);
          } else if (!InsideAreas(RealPath(host), real_folders)) {
            Note("file not sent, it is a link that leads out of the areas: " + dos_path);
            struct stat link;
            const std::time_t when = ::lstat(host.c_str(), &link) == 0 ? link.st_mtime : 0;
            found.push_back({dos_path, host, 0, when, true});
          } else {
            found.push_back({dos_path, host, static_cast<long long>(st.st_size), st.st_mtime});
          }
        }
        if (done) break;
      }
      if (done) break;
    }
  }
  return found;
}

DownloadPlan PlanDownloads(const std::vector<FoundFile>& found, long long allowance) {
  DownloadPlan plan;
  long long total = 0;
  for (const auto& f : found) {
    if (f.leaves_areas) {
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
