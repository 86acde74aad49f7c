/*
 * Writes a complete sample board below one root folder. MakeSampleBbs first refuses a root that
 * already holds something, then sends its writes, copies and links through one Tree, which puts
 * the root before each relative path. Folders come before their files, and the main folder's files
 * before the node folders that link to them. One vector of area records feeds both FLSEARCH.BBS
 * and the reject list, so the two agree. A failed step throws and leaves what was already written,
 * which a second run would then refuse as a full folder.
 */
#include "sample/sample_bbs.h"

#include "rejlist/reject_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "hostdata/records.h"
#include "platform/files.h"
#include "platform/runtime_error.h"

namespace kx {

namespace {

// The one failure of every step: what could not be done to which path,
// and why.
[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
  // err is a positive errno value; callers negate the negative results of the file system first.
  throw RuntimeError(what + " " + path + ": " + std::strerror(err));
}

// A folder and every missing folder on the way to it.
void MakeFolderAndParents(FileSystem& files, const std::string& path) {
  std::string sofar = path.starts_with('/') ? "/" : "";
  for (std::size_t start = 0; start < path.size();) {
    // For the last piece find gives npos, which min turns into the length, so the loop ends after
    // it. "/a//b" makes "/a" and then "/a/b"; the empty piece between the slashes is passed over.
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) {
      sofar += path.substr(start, end - start);
      // A folder that already exists is the usual case for the upper parts of the path, so -EEXIST
      // is no failure.
      if (const int r = files.MakeDir(sofar, 0777); r != 0 && r != -EEXIST) Fail("cannot make", sofar, -r);
      sofar += "/";
    }
    start = end + 1;
  }
}

// The tree being written, below its root.
class Tree {
 public:
  Tree(FileSystem& files, std::string root) : files_(files), root_(std::move(root)) {}

  std::string Path(const std::string& below) const { return root_ + "/" + below; }

  void MakeFolders(const std::string& below) const { MakeFolderAndParents(files_, Path(below)); }

  // Replaces a file that is already there, but does not make its folder: MakeFolders has to come
  // first.
  void Write(const std::string& below, const std::string& bytes) const {
    using namespace open_flag;
    const std::string path = Path(below);
    const int fd = files_.Open(path, kWrite | kCreate | kTruncate, 0666);
    if (fd < 0) Fail("cannot write", path, -fd);
    const int written = WriteAll(files_, fd, bytes, 0);
    // The file is closed even when writing failed, and a failed close counts too; if both fail,
    // the write error is the one reported.
    const int closed = files_.Close(fd);
    if (written != 0 || closed != 0) Fail("cannot write", path, written != 0 ? -written : -closed);
  }

  // A new file with the bytes and the mode of a host file.
  void Copy(const std::string& from, const std::string& below) const {
    using namespace open_flag;
    const std::string to = Path(below);
    FileInfo info;
    const int in = files_.Open(from, kRead, 0);
    if (in < 0 || files_.StatFd(in, info) != 0) Fail("cannot read", from, in < 0 ? -in : EIO);
    // With kExclusive an existing target makes the open fail instead of being overwritten.
    const int out = files_.Open(to, kWrite | kCreate | kExclusive, info.mode);
    // From here r holds the first error as a negative errno, or 0 while all goes well, so a failed
    // open skips the loop and still reaches the cleanup below.
    int r = out < 0 ? out : 0;
    std::int64_t at = 0;
    char buf[65536];
    while (r == 0) {
      const long long n = files_.Read(in, buf);
      if (n == -EINTR) continue;
      // A count of 0 is the end of the file and leaves r at 0; a negative count becomes the error.
      // An interrupted read was already retried above.
      if (n <= 0) {
        r = static_cast<int>(n);
        break;
      }
      r = WriteAll(files_, out, std::string_view(buf, static_cast<std::size_t>(n)), at);
      at += n;
    }
    // The mode given at creation is cut by the process's umask, so the full mode is set again on
    // the open file.
    if (r == 0) r = files_.SetMode(out, info.mode);
    files_.Close(in);
    // A failed close becomes the error only if nothing failed before it.
    if (out >= 0 && files_.Close(out) != 0 && r == 0) r = -EIO;
    if (r != 0) Fail("cannot copy " + from + " to", to, -r);
  }

  void Link(const std::string& target, const std::string& below) const {
    const std::string path = Path(below);
    if (const int r = files_.Symlink(target, path); r != 0) Fail("cannot link", path, -r);
  }

 private:
  // Held by reference, so the file system must outlive the Tree.
  FileSystem& files_;
  std::string root_;
};

// Deterministic bytes, so that a transfer can be checked against the source.
std::string FileBytes(const std::string& seed, std::size_t size) {
  std::string out(size, '\0');
  unsigned state = 2166136261u;
  // Hashes the seed in the FNV-1a way, so each name starts the generator below at a state of its
  // own. Unsigned arithmetic wraps, which both steps rely on.
  for (char c : seed) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
  for (auto& b : out) {
    state = state * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the lowest bits of a linear congruential generator repeat after
    // very few steps.
    b = static_cast<char>(state >> 16);
  }
  return out;
}

// One file of an area and its line in FILES.BBS. The name stands in both name and list_line and
// nothing compares them, so change them together; the line ending is added by MakeArea.
struct AreaFile {
  std::string name;
  std::string bytes;
  std::string list_line;
};

// An empty vector still makes the folder and an empty FILES.BBS, as for the uploads area.
void MakeArea(const Tree& tree, const std::string& dir, const std::vector<AreaFile>& files) {
  tree.MakeFolders(dir);
  std::string list;
  for (const auto& f : files) {
    tree.Write(dir + "/" + f.name, f.bytes);
    list += f.list_line + "\r\n";
  }
  tree.Write(dir + "/FILES.BBS", list);
}

std::string DropFile(const std::string& first_name, const std::string& last_name, int node) {
  // Readers know these lines by position, so their order must stay. Node 2 gives "COM2" in the
  // fourth.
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
void MakeNode(const Tree& tree, int n, const SampleOptions& o) {
  const std::string node = "SBBS/NODE" + std::to_string(n);
  tree.MakeFolders(node);
  const std::string last_name = "CALLER" + std::to_string(n);
  // Node 2 gets the caller "NODE2 CALLER2" here and the same name, split over two lines, in its
  // drop file; the two must agree.
  tree.Write(node + "/EXITINFO.BBS", SampleCaller(o.speed, "NODE" + std::to_string(n) + " " + last_name).raw);
  tree.Write(node + "/DORINFO1.DEF", DropFile("NODE" + std::to_string(n), last_name, n));
  // A relative link target is resolved from the link's own folder, so "../CONFIG.BBS" in
  // SBBS/NODE1 leads to SBBS/CONFIG.BBS, and still does if the whole tree is moved.
  for (const std::string shared : {"CONFIG.BBS", "FLSEARCH.BBS", "SYSTEM.LOG", "KESTRIX.REJ"})
    tree.Link("../" + shared, node + "/" + shared);
  tree.Link(o.bimodem, node + "/BIMODEM");
}

// Only a new or empty folder takes the tree.
void RefuseAFullFolder(const FileSystem& files, const std::string& root) {
  FileInfo info;
  // A root that cannot be looked up is taken as not there yet; MakeFolders reports any real
  // obstacle.
  if (files.Stat(root, info) != 0) return;
  const bool empty = info.kind == FileKind::Directory ? ListFolder(files, root).empty() : info.size == 0;
  if (!empty) throw RuntimeError("folder exists and is not empty", root);
}

}  // namespace

void MakeSampleBbs(FileSystem& files, const SampleOptions& o) {
  RefuseAFullFolder(files, o.root);
  const Tree tree(files, o.root);
  // Also makes the root and SBBS on the way, which the writes that follow need.
  tree.MakeFolders("SBBS/TEXT");

  tree.Write("SBBS/CONFIG.BBS", ConfigRecord::Encode(1, "C:\\SBBS\\TEXT", 1024));
  tree.Write("SBBS/EXITINFO.BBS", SampleCaller(o.speed, "JOHN DOE").raw);
  tree.Write("SBBS/DORINFO1.DEF", DropFile("JOHN", "DOE", 1));

  // The root stands for drive C:, so "C:\FILES\UTILS\" here is the folder FILES/UTILS made below;
  // a path changed in one place must change in the other. Games is given without a final
  // backslash, the rest with one.
  const std::vector<FileAreaRecord> areas = {
      MakeFileArea("Utilities", "C:\\FILES\\UTILS\\", 10),
      MakeFileArea("Games", "C:\\FILES\\GAMES", 10),
      MakeFileArea("New uploads", "C:\\FILES\\UPLOADS\\", 10),
      MakeFileArea("Sysop's corner", "C:\\FILES\\SYSOP\\", 65535),
      MakeFileArea("Members only", "C:\\FILES\\MEMBERS\\", 10, {0x01, 0, 0, 0}),
  };
  std::string area_bytes;
  // Records are joined with nothing between them, in the order of the vector.
  for (const auto& a : areas) area_bytes += a.raw;
  tree.Write("SBBS/FLSEARCH.BBS", area_bytes);

  MakeArea(tree, "FILES/UTILS",
           {{"README.TXT", "Utilities of the sample BBS.\r\n", "README.TXT   [0]What this area holds"},
            {"TOOLS.ZIP", FileBytes("TOOLS.ZIP", 48 * 1024), "TOOLS.ZIP    [3]Handy tools for every day"},
            {"EDITOR.ZIP", FileBytes("EDITOR.ZIP", 20 * 1024), "EDITOR.ZIP   [9]A small text editor"}});
  // MAZE.ZIP has no bracketed number, so the lists hold both forms of line.
  MakeArea(tree, "FILES/GAMES",
           {{"CHESS.ZIP", FileBytes("CHESS.ZIP", 30 * 1024), "CHESS.ZIP    [12]Chess against the machine"},
            {"MAZE.ZIP", FileBytes("MAZE.ZIP", 12 * 1024), "MAZE.ZIP     Find the way out"}});
  MakeArea(tree, "FILES/UPLOADS", {});
  MakeArea(tree, "FILES/SYSOP", {{"SECRET.ZIP", FileBytes("SECRET.ZIP", 4096), "SECRET.ZIP   [0]Sysop tools"}});
  MakeArea(tree, "FILES/MEMBERS", {{"MEMBER.ZIP", FileBytes("MEMBER.ZIP", 4096), "MEMBER.ZIP   [0]For members"}});

  tree.MakeFolders("DOWNLOAD");
  tree.MakeFolders("UPLOAD");
  tree.Write("UPLOAD/NEWS.TXT", "News from the caller's side.\r\n");

  for (const std::string help : {"KSTRXHLP.ANS", "KSTRXHLP.ASC"}) tree.Copy(o.help_dir + "/" + help, "SBBS/TEXT/" + help);
  tree.Link(o.bimodem, "SBBS/BIMODEM");
  // The reject list as Tolvex writes it, so a duplicate upload is refused
  // from the first call on.
  std::string reject_list;
  for (const auto& a : areas)
    if (const auto line = RejectLine(a)) reject_list += *line + "\r\n";
  tree.Write("SBBS/KESTRIX.REJ", reject_list);
  // The links of the nodes lead somewhere from the start.
  if (o.nodes > 0) tree.Write("SBBS/SYSTEM.LOG", "");
  for (int n = 1; n <= o.nodes; ++n) MakeNode(tree, n, o);
}

}  // namespace kx
