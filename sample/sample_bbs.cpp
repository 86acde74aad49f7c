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

std::string DropFile(const std::string& first_name, const std::string& last_name, int node) {
  const std::string lines[] = {"KESTRIX SAMPLE BBS", "SAMPLE", "SYSOP", "COM" + std::to_string(node),
                               "38400 BAUD,N,8,1", " 0", first_name, last_name, "Springfield", "1", "100", "45"};
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// A caller with some history, so that the summary has figures to show.
ExitInfoRecord SampleCaller(unsigned short speed, const std::string& name) {
  ExitInfoRecord caller = MakeExitInfo(speed, name, "Springfield", true, {0x02, 0, 0, 0}, 100, 5, 500);
  caller.SetCounter(ExitInfoRecord::kUploads, 3);
  caller.SetCounter(ExitInfoRecord::kDownloads, 12);
  caller.SetCounter(ExitInfoRecord::kUploadKb, 120);
  caller.SetCounter(ExitInfoRecord::kDownloadKb, 300);
  caller.SetCounter(ExitInfoRecord::kTodayDownloadKb, 20);
  return caller;
}

// Node n's folder: its own caller and drop file, the shared files linked.
void MakeNode(const fs::path& sbbs, int n, const SampleOptions& o) {
  const fs::path node = sbbs / ("NODE" + std::to_string(n));
  fs::create_directories(node);
  const std::string last_name = "CALLER" + std::to_string(n);
  Write(node / "EXITINFO.BBS", SampleCaller(o.speed, "NODE" + std::to_string(n) + " " + last_name).raw);
  Write(node / "DORINFO1.DEF", DropFile("NODE" + std::to_string(n), last_name, n));
  for (const char* shared : {"CONFIG.BBS", "FLSEARCH.BBS", "SYSTEM.LOG", "KESTRIX.REJ"})
    fs::create_symlink(fs::path("..") / shared, node / shared);
  fs::create_symlink(fs::absolute(o.bimodem), node / "BIMODEM");
}

}  // namespace

void MakeSampleBbs(const SampleOptions& o) {
  const fs::path root = o.root;
  if (fs::exists(root) && !fs::is_empty(root)) throw RuntimeError("folder exists and is not empty", o.root);
  const fs::path sbbs = root / "SBBS";
  fs::create_directories(sbbs / "TEXT");

  Write(sbbs / "CONFIG.BBS", ConfigRecord::Encode(1, "C:\\SBBS\\TEXT", 1024));
  Write(sbbs / "EXITINFO.BBS", SampleCaller(o.speed, "JOHN DOE").raw);
  Write(sbbs / "DORINFO1.DEF", DropFile("JOHN", "DOE", 1));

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
  if (o.nodes > 0) {
    // The links of the nodes lead somewhere from the start.
    Write(sbbs / "SYSTEM.LOG", "");
    Write(sbbs / "KESTRIX.REJ", "");
  }
  for (int n = 1; n <= o.nodes; ++n) MakeNode(sbbs, n, o);
}

}  // namespace kx
