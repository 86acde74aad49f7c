#include "sample/sample_bbs.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "hostdata/records.h"
#include "platform/runtime_error.h"

namespace kx {

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw RuntimeError("cannot write", path.string());
}

// Deterministic bytes, so that a transfer can be checked against the source.
std::string FileBytes(const std::string& seed, std::size_t size) {
  std::string out(size, '\0');
  unsigned state = 2166136261u;
  for (char c : seed) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
  for (auto& b : out) {
    state = state * 1103515245u + 12345u;
    b = static_cast<char>(state >> 16);
  }
  return out;
}

struct AreaFile {
  std::string name;
  std::string bytes;
  std::string list_line;
};

void MakeArea(const fs::path& dir, const std::vector<AreaFile>& files) {
  fs::create_directories(dir);
  std::string list;
  for (const auto& f : files) {
    Write(dir / f.name, f.bytes);
    list += f.list_line + "\r\n";
  }
  Write(dir / "FILES.BBS", list);
}

std::string DropFile() {
  const char* lines[] = {"KESTRIX SAMPLE BBS", "SAMPLE", "SYSOP", "COM1", "38400 BAUD,N,8,1", " 0",
                         "JOHN",               "DOE",    "Springfield", "1", "100", "45"};
  std::string out;
  for (const char* l : lines) out += std::string(l) + "\r\n";
  return out;
}

}  // namespace

void MakeSampleBbs(const SampleOptions& o) {
  const fs::path root = o.root;
  if (fs::exists(root) && !fs::is_empty(root)) throw RuntimeError("folder exists and is not empty", o.root);
  const fs::path sbbs = root / "SBBS";
  fs::create_directories(sbbs / "TEXT");

  Write(sbbs / "CONFIG.BBS", ConfigRecord::Encode(1, "C:\\SBBS\\TEXT", 1024));
  ExitInfoRecord caller = MakeExitInfo(o.speed, "JOHN DOE", "Springfield", true, {0x02, 0, 0, 0}, 100, 5, 500);
  caller.SetCounter(ExitInfoRecord::kUploads, 3);
  caller.SetCounter(ExitInfoRecord::kDownloads, 12);
  caller.SetCounter(ExitInfoRecord::kUploadKb, 120);
  caller.SetCounter(ExitInfoRecord::kDownloadKb, 300);
  caller.SetCounter(ExitInfoRecord::kTodayDownloadKb, 20);
  Write(sbbs / "EXITINFO.BBS", caller.raw);
  Write(sbbs / "DORINFO1.DEF", DropFile());

  const std::vector<FileAreaRecord> areas = {
      MakeFileArea("Utilities", "C:\\FILES\\UTILS\\", 10),
      MakeFileArea("Games", "C:\\FILES\\GAMES", 10),
      MakeFileArea("New uploads", "C:\\FILES\\UPLOADS\\", 10),
      MakeFileArea("Sysop's corner", "C:\\FILES\\SYSOP\\", 65535),
      MakeFileArea("Members only", "C:\\FILES\\MEMBERS\\", 10, {0x01, 0, 0, 0}),
  };
  std::string area_bytes;
  for (const auto& a : areas) area_bytes += a.raw;
  Write(sbbs / "FLSEARCH.BBS", area_bytes);

  MakeArea(root / "FILES" / "UTILS",
           {{"README.TXT", "Utilities of the sample BBS.\r\n", "README.TXT   [0]What this area holds"},
            {"TOOLS.ZIP", FileBytes("TOOLS.ZIP", 48 * 1024), "TOOLS.ZIP    [3]Handy tools for every day"},
            {"EDITOR.ZIP", FileBytes("EDITOR.ZIP", 20 * 1024), "EDITOR.ZIP   [9]A small text editor"}});
  MakeArea(root / "FILES" / "GAMES",
           {{"CHESS.ZIP", FileBytes("CHESS.ZIP", 30 * 1024), "CHESS.ZIP    [12]Chess against the machine"},
            {"MAZE.ZIP", FileBytes("MAZE.ZIP", 12 * 1024), "MAZE.ZIP     Find the way out"}});
  MakeArea(root / "FILES" / "UPLOADS", {});
  MakeArea(root / "FILES" / "SYSOP", {{"SECRET.ZIP", FileBytes("SECRET.ZIP", 4096), "SECRET.ZIP   [0]Sysop tools"}});
  MakeArea(root / "FILES" / "MEMBERS", {{"MEMBER.ZIP", FileBytes("MEMBER.ZIP", 4096), "MEMBER.ZIP   [0]For members"}});

  fs::create_directories(root / "DOWNLOAD");
  fs::create_directories(root / "UPLOAD");
  Write(root / "UPLOAD" / "NEWS.TXT", "News from the caller's side.\r\n");

  for (const char* help : {"KSTRXHLP.ANS", "KSTRXHLP.ASC"}) fs::copy_file(fs::path(o.help_dir) / help, sbbs / "TEXT" / help);
  fs::create_symlink(fs::absolute(o.bimodem), sbbs / "BIMODEM");
}

}  // namespace kx
