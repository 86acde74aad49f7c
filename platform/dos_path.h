// DOS paths on this host.
//
// The programs build paths as DOS texts ("C:\SBBS\" + "EXITINFO.BBS") and map
// them only when a file is opened, deleted or run:
//  - "\" and "/" both separate components;
//  - "X:" maps to the host folder in DOS_DRIVE_X; a drive without that
//    variable is a run-time error naming the drive and the variable;
//  - no drive and a leading separator: from the host's root folder; no drive
//    and no separator: from the working folder;
//  - each component matches existing entries without regard to the case of
//    a–z, an exact spelling winning; a missing last component keeps the
//    spelling of the DOS text (that is the name a created file gets);
//  - folders are never created.
#pragma once

#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/file_system.h"

namespace kx {

class DosPaths {
 public:
  DosPaths(Environment env, FileSystem& files) : env_(std::move(env)), files_(files) {}

  // The host path of a DOS path. Components that do not exist keep their
  // DOS spelling; the open that follows reports them.
  std::string ToHost(std::string_view dos) const;

  // The file system the paths are looked up in, and every file opened by
  // them is opened in.
  FileSystem& Files() const { return files_; }

 private:
  Environment env_;
  FileSystem& files_;
};

// The DOS text of a folder setting, ending in "\" ("" gives "\").
std::string WithBackslash(std::string_view dir);

}  // namespace kx
