/*
 * Opens the host's data files and moves records or single fields between them and the record
 * types, which do the decoding. The folder is put straight in front of each file name, so it must
 * end in a backslash, as FindSbbsDir returns it. The exit record goes back through the handle it
 * was read with, while area records are read in turn from an offset kept beside their file.
 */
#include "hostdata/host_files.h"

#include "platform/bytes.h"
#include "platform/dos_path.h"
#include "platform/runtime_error.h"

namespace kx {

namespace {

constexpr int kDropFileLines = 12;

}  // namespace

std::string FindSbbsDir(const Environment& env) {
  const std::string sbbs = env.Get("SBBS").value_or("");
  // Without it every file would be looked for in the host's root folder.
  if (sbbs.empty()) throw RuntimeError("setting SBBS is not set: it must name the SuperBBS folder");
  return WithBackslash(sbbs);
}

ExitInfoRecord ReadExitInfo(const DosPaths& paths, const std::string& dir, DosFile& file) {
  file = DosFile(paths, dir + "EXITINFO.BBS", OpenMode::Update);
  ExitInfoRecord record;
  bool at_end = false;
  // at_end is dropped on purpose of the record's zero padding: a short file is no error here, and
  // a write-back then stores the full record.
  record.raw = file.ReadRecord(0, ExitInfoRecord::kSize, at_end);
  return record;
}

void WriteExitInfo(DosFile& file, const ExitInfoRecord& record) { file.RewriteAt(0, record.raw); }

AreaFile OpenAreaFile(const DosPaths& paths, const std::string& dir) {
  return AreaFile{DosFile(paths, dir + "FLSEARCH.BBS", OpenMode::Input), 0};
}

FileAreaRecord ReadNextArea(AreaFile& areas, bool& at_end) {
  FileAreaRecord record;
  at_end = false;
  record.raw = areas.file.ReadRecord(areas.next, FileAreaRecord::kSize, at_end);
  // The offset moves on even when at_end is set (0, 253, 506, ...), so the caller's loop has to
  // stop on at_end.
  areas.next += static_cast<std::int64_t>(FileAreaRecord::kSize);
  return record;
}

HostConfig ReadHostConfig(const DosPaths& paths, const std::string& dir) {
  DosFile file(paths, dir + "CONFIG.BBS", OpenMode::Input);
  HostConfig config;

  std::string port = file.ReadAt(ConfigRecord::kPort, 2);
  // GetS16 needs both bytes, so a file of 0 or 1 bytes is refused first.
  if (port.size() < 2)
    throw RuntimeError("cannot read " + file.HostPath() + ": input past end of file (port word); DOS path",
                       file.DosPath());
  config.port = GetS16(port, 0);

  std::string length = file.ReadAt(ConfigRecord::kTextDirLength, 1);
  if (length.empty())
    throw RuntimeError("cannot read " + file.HostPath() + ": input past end of file (text folder); DOS path",
                       file.DosPath());
  // A folder cut short by the end of the file is taken as far as it goes.
  config.text_dir = file.ReadAt(ConfigRecord::kTextDir, GetU8(length, 0));

  file.Close();
  return config;
}

DosFile OpenDropFile(const DosPaths& paths, const std::string& dir) {
  return DosFile(paths, dir + "DORINFO1.DEF", OpenMode::Input);
}

std::string ReadTimeLeft(DosFile& drop_file) {
  std::string line;
  // Each pass overwrites the line before, so the first 11 are read only to reach the 12th.
  for (int i = 0; i < kDropFileLines; ++i) line = drop_file.ReadLine();
  return line;
}

}  // namespace kx
