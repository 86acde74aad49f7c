// The readers and writers of the SuperBBS files, shared by both programs.
#pragma once

#include <string>

#include "hostdata/records.h"
#include "platform/files.h"

namespace kx {

// The SuperBBS directory: SBBS with a "\" appended when it does not end in
// one. Unset or empty, it is a run-time error naming the setting.
std::string FindSbbsDir(const Environment& env);

// The files below are only read (EXITINFO.BBS also written back in place),
// never created: a missing one is a run-time error.
//
// EXITINFO.BBS, opened for reading and writing.
// Bytes the file lacks read as zero; `file` is left open, for a write-back.
ExitInfoRecord ReadExitInfo(const DosPaths& paths, const std::string& dir, DosFile& file);
// All 644 bytes at offset 0; a longer file keeps its tail.
void WriteExitInfo(DosFile& file, const ExitInfoRecord& record);

// FLSEARCH.BBS for reading, before record 1.
struct AreaFile {
  DosFile file;
  std::int64_t next = 0;  // offset of the next record
};
AreaFile OpenAreaFile(const DosPaths& paths, const std::string& dir);
// The next 253 bytes; fewer remaining are padded with zeros and set at_end.
FileAreaRecord ReadNextArea(AreaFile& areas, bool& at_end);

// CONFIG.BBS: the port word (counted from 1) and the text-file directory.
struct HostConfig {
  std::int16_t port = 0;
  std::string text_dir;
};
HostConfig ReadHostConfig(const DosPaths& paths, const std::string& dir);

// DORINFO1.DEF: opened for reading; ReadTimeLeft reads 12 lines and returns
// the 12th exactly as it stands.
DosFile OpenDropFile(const DosPaths& paths, const std::string& dir);
std::string ReadTimeLeft(DosFile& drop_file);

}  // namespace kx
