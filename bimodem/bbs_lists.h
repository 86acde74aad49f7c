// The files the door leaves for its transfer program, and the download
// batch made from them.
//   KESTRIX.DIR  one DOS folder per line: the areas the caller may use
//   KESTRIX.REJ  one DOS folder per line: where an upload counts as a duplicate
//   KESTRIX.PTH  248-byte records, each with one requested name
// Each may be missing or empty.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_path.h"

namespace kx::bimodem {

// The lines that are not blank; nothing when the file is missing.
std::vector<std::string> ReadFolderList(const DosPaths& paths, const std::string& dos_path);
// The name field of every whole record, blanks trimmed.
std::vector<std::string> ReadRequests(const DosPaths& paths, const std::string& dos_path);

struct FoundFile {
  std::string dos_path;  // area folder text, "\" and the upper-case DOS name
  std::string host_path;
  long long size = 0;
  std::time_t mtime = 0;
  // Never sent: a link whose target lies in no area folder (neither its
  // target's size nor its date is told), or a request that found no file,
  // whose dos_path is then the request as typed and its time today's.
  bool never_sent = false;
  // The real folder of the area its real path lies in: what the sender
  // may read, for a link into another area is served from there.
  std::string area;
};

// Each acceptable request looked up, without regard to case, in the folders
// in their order: a plain name gives the first file of that name, a
// wildcard every matching file. Only regular files with 8.3 names count,
// each name once; the result keeps the order of the requests. A request
// that finds no file it may serve, or is no plain name, is found as itself.
std::vector<FoundFile> FindRequestedFiles(const DosPaths& paths, const std::vector<std::string>& folders,
                                          const std::vector<std::string>& requests);

struct DownloadPlan {
  std::vector<FoundFile> send;     // in request order, within the allowance
  std::vector<FoundFile> refused;  // would have passed it, or never sent
};
DownloadPlan PlanDownloads(const std::vector<FoundFile>& found, long long allowance);

// The host folder of a DOS folder text, without a final "/"; nothing when
// its drive is not mapped or it is not a folder.
std::optional<std::string> HostFolderOf(const DosPaths& paths, const std::string& dos_folder);

}  // namespace kx::bimodem
