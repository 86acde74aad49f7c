// The two file systems answer alike: one table of behaviours, each a few
// calls whose answers make a transcript, run against the host's (in a
// temporary folder, each case in a process of its own) and against the one
// in memory that the other tests run on. The expected transcripts are what
// Linux answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fakes/memory_file_system.h"
#include "platform/host/file_system.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

using namespace open_flag;

// Another process on the same files: the calls of the lock cases.
class Peer {
 public:
  virtual ~Peer() = default;  // the process ends, its descriptors and locks with it
  virtual int Open(const std::string& path, int flags) = 0;
  virtual int Close(int fd) = 0;
  virtual int Lock(int fd) = 0;
  virtual int LockHolder(int fd) = 0;
  virtual int LockFolder(int fd) = 0;
};

// Stands for the second process by owning another MemoryFileSystem, which InMemory gets from
// OtherProcess; destroying the peer destroys that process too.
class MemoryPeer : public Peer {
 public:
  explicit MemoryPeer(std::unique_ptr<MemoryFileSystem> files) : files_(std::move(files)) {}
  int Open(const std::string& path, int flags) override { return files_->Open(path, flags, 0666); }
  int Close(int fd) override { return files_->Close(fd); }
  // With false a lock held elsewhere answers EAGAIN at once instead of waiting, which would hang a
  // case run in a single thread.
  int Lock(int fd) override { return files_->Lock(fd, false); }
  int LockHolder(int fd) override {
    int pid = 0;
    // The pid is dropped, as it differs from run to run; the answer alone says whether another
    // process holds the lock.
    return files_->LockHolder(fd, pid);
  }
  int LockFolder(int fd) override { return files_->LockFolder(fd); }

 private:
  std::unique_ptr<MemoryFileSystem> files_;
};

// A child process that makes the calls it is sent over a pipe.
class HostPeer : public Peer {
 public:
  HostPeer() {
    // One pipe carries requests to the child, the other brings answers back. Both must exist
    // before the fork so that each side has its ends.
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      // Only its own descriptors: a flock lives while any copy of its open
      // file does.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != to[0] && fd != from[1]) ::close(fd);
      // Returns once the parent closes its end of the request pipe; the child then exits without
      // running the destructors copied from the parent.
      Serve(to[0], from[1]);
      ::_exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    out_ = to[1];
    in_ = from[0];
  }
  // Closing the request pipe ends the child's loop. The wait makes sure the child is gone, and its
  // locks with it, before the destructor returns: the fcntl case takes the lock right after
  // dropping its peer.
  ~HostPeer() override {
    ::close(out_);
    ::close(in_);
    int status = 0;
    // A signal may interrupt the wait; any other failure ends the loop.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  int Open(const std::string& path, int flags) override { return Ask({kOpen, 0, flags}, path); }
  int Close(int fd) override { return Ask({kClose, fd, 0}); }
  int Lock(int fd) override { return Ask({kLock, fd, 0}); }
  int LockHolder(int fd) override { return Ask({kHolder, fd, 0}); }
  int LockFolder(int fd) override { return Ask({kFolder, fd, 0}); }

 private:
  enum Op { kOpen, kClose, kLock, kHolder, kFolder };
  // Sent as raw bytes, which works because both ends are the same program with the same layout. It
  // must stay free of pointers and strings, whose contents would not cross the pipe.
  struct Request {
    int op, fd, flags;
    char path[512] = {};
  };

  // Sends one request and waits for its one answer, so the two processes take turns and the order
  // of calls is fixed. A descriptor in the answer is a number in the child's table and means
  // something only when sent back to this peer.
  int Ask(Request request, const std::string& path = {}) {
    // Path starts out zeroed and at most 511 bytes are copied, so it stays terminated; paths have
    // to fit in that length.
    std::strncpy(request.path, path.c_str(), sizeof request.path - 1);
    int answer = -EIO;
    if (::write(out_, &request, sizeof request) != static_cast<ssize_t>(sizeof request) ||
        ::read(in_, &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer))
      throw std::runtime_error("the peer is gone");
    return answer;
  }

  static void Serve(int in, int out) {
    FileSystem& files = HostFileSystem();
    Request r;
    // A closed pipe reads as 0 bytes, which is not a whole request and ends the loop.
    while (::read(in, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
      int pid = 0;
      // Stays the answer if op matches no case, so the parent is not left waiting for one.
      int answer = -ENOSYS;
      switch (r.op) {
        case kOpen:
          answer = files.Open(r.path, r.flags, 0666);
          break;
        case kClose:
          answer = files.Close(r.fd);
          break;
        case kLock:
          answer = files.Lock(r.fd, false);
          break;
        case kHolder:
          answer = files.LockHolder(r.fd, pid);
          break;
        case kFolder:
          answer = files.LockFolder(r.fd);
          break;
      }
      if (::write(out, &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) return;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
};

// What a case runs on: the file system, a folder of its own in it, and what
// the interface has no call for.
struct Subject {
  // Held by reference, so the file system must outlive the subject and each probe on it.
  FileSystem& files;
  std::string dir;
  bool root;  // this process reads and writes past the permission bits
  std::function<void(const std::string& target, const std::string& path)> symlink;
  std::function<void(std::int64_t bytes)> limit_file_size;
  // Each call starts a new process, which ends when the pointer is reset or destroyed.
  std::function<std::unique_ptr<Peer>()> peer;
};

std::string ErrorName(int error) {
  // The GNU C library's name for the number, such as ENOENT for 2, or null for a number it does
  // not know. Names keep the transcripts readable and free of the locale.
  const char* name = ::strerrorname_np(error);
  return name ? name : "errno " + std::to_string(error);
}

// The calls of a case, each noting its answer in the transcript: "ok", a
// count, the bytes read, or the error's name. Descriptors show as "fd".
struct Probe {
  Subject& s;
  std::string out;

  std::string At(const std::string& name) const { return s.dir + "/" + name; }
  void Note(const std::string& text) { out += (out.empty() ? "" : " ") + text; }
  // Results follow the kernel's convention: a negative value is the error number negated, so -2 is
  // noted as ENOENT, 0 as ok and 5 as 5. A count of zero therefore also shows as ok. The value is
  // handed back unchanged.
  long long Said(long long r) {
    Note(r < 0 ? ErrorName(static_cast<int>(-r)) : r == 0 ? "ok" : std::to_string(r));
    return r;
  }

  // Set-up, not noted.
  void Put(const std::string& name, const std::string& bytes, std::uint32_t mode = 0644) {
    const int fd = s.files.Open(At(name), kWrite | kCreate | kTruncate, 0666);
    if (fd < 0) throw std::runtime_error("cannot make " + name);
    s.files.WriteAt(fd, 0, bytes);
    // Set on the open file after writing: the umask has no say, and even a mode of 0444 can be
    // given to a file that has just been filled.
    s.files.SetMode(fd, mode);
    s.files.Close(fd);
  }
  void Folder(const std::string& name, std::uint32_t mode = 0755) {
    if (s.files.MakeDir(At(name), 0777) != 0) throw std::runtime_error("cannot make " + name);
    // The mode given to MakeDir is cut by the umask, so the exact one is set afterwards.
    Mode(name, mode);
  }
  void Mode(const std::string& name, std::uint32_t mode) {
    // SetMode needs a descriptor, so the file or folder must be readable as it stands; a mode
    // without the read bit could not be changed back this way by an ordinary user.
    const int fd = s.files.Open(At(name), kRead, 0);
    if (fd < 0 || s.files.SetMode(fd, mode) != 0) throw std::runtime_error("cannot set the mode of " + name);
    s.files.Close(fd);
  }
  void Symlink(const std::string& target, const std::string& name) { s.symlink(target, At(name)); }

  int Open(const std::string& name, int flags, std::uint32_t mode = 0666) {
    const int fd = s.files.Open(At(name), flags, mode);
    // Descriptor numbers differ between the two systems, so only success is noted. On failure the
    // negative value is returned, and later calls on it note errors of their own.
    Note(fd >= 0 ? "fd" : ErrorName(-fd));
    return fd;
  }
  void Close(int fd) { Said(s.files.Close(fd)); }
  void Read(int fd, std::size_t n) {
    std::string bytes(n, '\0');
    const long long got = s.files.Read(fd, bytes);
    Bytes(got, bytes);
  }
  void ReadAt(int fd, std::int64_t at, std::size_t n) {
    std::string bytes(n, '\0');
    const long long got = s.files.ReadAt(fd, at, bytes);
    Bytes(got, bytes);
  }
  // Cuts the buffer to what was read and shows zero bytes as the digit 0, so a gap is visible: ab,
  // three zero bytes and Z become 'ab000Z'. Quotes make an empty read show as ''.
  void Bytes(long long got, std::string bytes) {
    if (got < 0) {
      Said(got);
      return;
    }
    bytes.resize(static_cast<std::size_t>(got));
    std::replace(bytes.begin(), bytes.end(), '\0', '0');
    Note("'" + bytes + "'");
  }
  void Write(int fd, const std::string& bytes) { Said(s.files.Write(fd, bytes)); }
  void WriteAt(int fd, std::int64_t at, const std::string& bytes) { Said(s.files.WriteAt(fd, at, bytes)); }
  // The whole file, read by a descriptor of its own.
  void Contents(const std::string& name) {
    // On the host, closing this descriptor also drops the process's fcntl locks on the file, so a
    // case must not call this while it relies on such a lock.
    const int fd = s.files.Open(At(name), kRead, 0);
    if (fd < 0) {
      Said(fd);
      return;
    }
    ReadAt(fd, 0, 100);
    s.files.Close(fd);
  }
  void Stat(const std::string& name, bool follow = true) {
    FileInfo info;
    const int r = follow ? s.files.Stat(At(name), info) : s.files.LinkStat(At(name), info);
    if (r != 0) {
      Said(r);
      return;
    }
    // Indexed by the value of the kind, so the names must stand in the order of FileKind.
    const char* kinds[] = {"file", "folder", "link", "other"};
    std::string text = kinds[static_cast<int>(info.kind)];
    // A folder's size depends on the file system below it, so it is left out.
    if (info.kind != FileKind::Directory) text += ":" + std::to_string(info.size);
    char mode[8];
    // Octal, as in file:5:644. The buffer has room for the colon, six digits and the terminating
    // null.
    std::snprintf(mode, sizeof mode, ":%o", info.mode);
    Note(text + mode);
  }
  bool Same(const std::string& a, const std::string& b) {
    FileInfo x, y;
    // If either name cannot be looked up the answer is "other", so a missing file is not told
    // apart from a different one.
    const bool same = s.files.Stat(At(a), x) == 0 && s.files.Stat(At(b), y) == 0 && x.SameFile(y);
    Note(same ? "same" : "other");
    return same;
  }
  void Real(const std::string& name) {
    std::string base, real;
    // The case's folder may itself lie behind a link, so its own real path is what gets cut off.
    // What remains, such as ./d/e, is the same on both systems.
    s.files.RealPath(s.dir, base);
    const int r = s.files.RealPath(At(name), real);
    if (r != 0) {
      Said(r);
      return;
    }
    Note(real.starts_with(base) ? "." + real.substr(base.size()) : real);
  }
  void List(const std::string& name) {
    std::vector<std::string> names;
    const int r = s.files.List(At(name), names);
    if (r != 0) {
      Said(r);
      return;
    }
    // Folders list their names in no fixed order, so they are sorted before they are compared.
    std::sort(names.begin(), names.end());
    std::string text = "[";
    for (const std::string& n : names) text += (text.size() > 1 ? "," : "") + n;
    Note(text + "]");
  }
};

// One row of the table. The expected text has one word for each noted call, in order, so a call
// added to run needs its word at the same place; set-up calls leave none.
struct Case {
  const char* what;
  std::function<void(Probe&)> run;
  std::string expected;
  std::string expected_as_root = {};  // where root's answer differs
};

const std::vector<Case>& Cases() {
  // Built on the first call and shared by both tests; the cases keep no state of their own, so
  // they can run again.
  static const std::vector<Case> cases = {
      {"create, exclusive, truncate",
       [](Probe& p) {
         int fd = p.Open("a", kWrite | kCreate | kExclusive);
         p.Write(fd, "hello");
         p.Close(fd);
         p.Open("a", kWrite | kCreate | kExclusive);
         p.Open("missing", kWrite);
         fd = p.Open("a", kWrite | kTruncate);
         p.Close(fd);
         p.Stat("a");
         p.Folder("d");
         // The same call fails in two ways below: ENOENT where the folder is missing, ENOTDIR
         // where a file stands in its place.
         p.Open("d/new", kWrite | kCreate, 0666);
         p.Stat("d/new");
         p.Open("nowhere/new", kWrite | kCreate);
         p.Open("a/new", kWrite | kCreate);
       },
       "fd 5 ok EEXIST ENOENT fd ok file:0:644 fd file:0:644 ENOENT ENOTDIR"},
      {"append",
       [](Probe& p) {
         p.Put("a", "abc");
         const int fd = p.Open("a", kWrite | kAppend);
         p.Write(fd, "de");
         // Linux puts a positioned write on such a descriptor at the end too.
         p.WriteAt(fd, 0, "X");
         p.Close(fd);
         p.Contents("a");
       },
       "fd 2 1 ok 'abcdeX'"},
      {"positioned writes past the end fill with zeros",
       [](Probe& p) {
         p.Put("a", "ab");
         const int fd = p.Open("a", kReadWrite);
         // The file has 2 bytes and the write starts at 5, so offsets 2 to 4 become zeros and the
         // size 6. A negative offset is refused with EINVAL.
         p.WriteAt(fd, 5, "Z");
         p.Stat("a");
         p.ReadAt(fd, 0, 10);
         p.WriteAt(fd, -1, "Z");
         p.Close(fd);
       },
       "fd 1 file:6:644 'ab000Z' EINVAL ok"},
      {"short reads at the end",
       [](Probe& p) {
         p.Put("a", "hello");
         const int fd = p.Open("a", kRead);
         p.ReadAt(fd, 3, 10);
         p.ReadAt(fd, 5, 10);
         p.ReadAt(fd, 9, 4);
         // Positioned reads leave the descriptor's own position alone, so this one still starts at
         // 0 and the next goes on at 3.
         p.Read(fd, 3);
         p.Read(fd, 10);
         p.Read(fd, 10);
         p.Close(fd);
       },
       "fd 'lo' '' '' 'hel' 'lo' '' ok"},
      {"folders",
       [](Probe& p) {
         p.Put("f", "x");
         p.Folder("d");
         const int fd = p.Open("d", kRead | kDirectory);
         p.Read(fd, 4);
         p.Close(fd);
         p.Open("f", kRead | kDirectory);
         p.Open("d", kWrite);
         // Asking to create an existing folder is refused even for reading; with kExclusive the
         // existing name is what counts, hence EEXIST.
         p.Open("d", kRead | kCreate);
         p.Open("d", kRead | kCreate | kExclusive);
         p.Open("missing", kRead | kDirectory);
         // The trailing slash names a folder, which Open cannot create, while MakeDir accepts it.
         p.Open("new/", kWrite | kCreate);
         p.Said(p.s.files.MakeDir(p.At("new/"), 0777));
         p.Stat("new");
       },
       "fd EISDIR ok ENOTDIR EISDIR EISDIR EEXIST ENOENT EISDIR ok folder:755"},
      {"no-follow and links on the way",
       [](Probe& p) {
         p.Put("f", "x");
         p.Folder("d");
         p.Put("d/x", "y");
         p.Symlink("f", "l");
         p.Symlink("d", "dl");
         // No-follow concerns only the last part of the path: l is refused with ELOOP, but dl/x is
         // reached through the link dl. With kDirectory the link itself is judged, and it is no
         // folder, hence ENOTDIR.
         p.Open("l", kRead | kNoFollow);
         const int fd = p.Open("l", kRead);
         p.Read(fd, 4);
         p.Open("dl", kRead | kDirectory | kNoFollow);
         p.Open("dl/x", kRead | kNoFollow);
         p.Open("l", kWrite | kCreate | kNoFollow);
         p.Stat("f/");
         p.Stat("d/");
         // The path is walked, not shortened as text: f is no folder, so the step up from it
         // fails.
         p.Stat("f/..");
       },
       "ELOOP fd 'x' ENOTDIR fd ELOOP ENOTDIR folder:755 ENOTDIR"},
      {"creating through a link",
       [](Probe& p) {
         p.Symlink("target", "dangling");
         p.Symlink("nowhere/target", "lost");
         // An exclusive create takes the dangling link for an existing name and makes nothing.
         // Without kExclusive the link is followed and its target created.
         p.Open("dangling", kWrite | kCreate | kExclusive);
         p.Stat("target");
         const int fd = p.Open("dangling", kWrite | kCreate);
         p.Write(fd, "t");
         p.Contents("target");
         p.Open("lost", kWrite | kCreate);
         p.Symlink("loop2", "loop1");
         p.Symlink("loop1", "loop2");
         p.Open("loop1", kRead);
         p.Open("loop1", kWrite | kCreate);
       },
       "EEXIST ENOENT fd 1 't' ENOENT ELOOP ELOOP"},
      {"rename, replacing or not",
       [](Probe& p) {
         p.Put("a", "A");
         p.Put("b", "B");
         p.Said(p.s.files.Rename(p.At("a"), p.At("b"), false));
         p.Said(p.s.files.Rename(p.At("a"), p.At("b"), true));
         p.Contents("b");
         p.Stat("a");
         // A name is in its own way when replacing is not allowed, and renaming it to itself does
         // nothing when it is.
         p.Said(p.s.files.Rename(p.At("b"), p.At("b"), false));
         p.Said(p.s.files.Rename(p.At("b"), p.At("b"), true));
         p.Said(p.s.files.Link(p.At("b"), p.At("c")));
         // Two names of one file: nothing happens.
         p.Said(p.s.files.Rename(p.At("b"), p.At("c"), true));
         p.Stat("b");
         p.Said(p.s.files.Rename(p.At("b"), p.At("c"), false));
         p.Said(p.s.files.Rename(p.At("missing"), p.At("x"), false));
         p.Said(p.s.files.Rename(p.At("b"), p.At("nowhere/x"), true));
         p.Said(p.s.files.Rename(p.At("b"), p.At("fresh"), false));
         p.Contents("fresh");
       },
       "EEXIST ok 'A' ENOENT EEXIST ok ok ok file:1:644 EEXIST ENOENT ENOENT ok 'A'"},
      {"rename of folders",
       [](Probe& p) {
         p.Put("f", "x");
         p.Folder("d");
         p.Folder("e");
         p.Put("e/inside", "y");
         p.Folder("empty");
         // In order: a folder over a file, a file over a folder, a folder into itself, over a full
         // folder and over an empty one. Only the last succeeds, and the name d is then gone.
         p.Said(p.s.files.Rename(p.At("d"), p.At("f"), true));
         p.Said(p.s.files.Rename(p.At("f"), p.At("d"), true));
         p.Said(p.s.files.Rename(p.At("d"), p.At("d/sub"), true));
         p.Said(p.s.files.Rename(p.At("d"), p.At("e"), true));
         p.Said(p.s.files.Rename(p.At("d"), p.At("empty"), true));
         p.Stat("d");
         p.Stat("empty");
       },
       "ENOTDIR EISDIR EINVAL ENOTEMPTY ok ENOENT folder:755"},
      {"hard links",
       [](Probe& p) {
         p.Put("a", "A");
         p.Put("b", "B");
         p.Folder("d");
         p.Symlink("a", "l");
         p.Said(p.s.files.Link(p.At("a"), p.At("b")));
         p.Said(p.s.files.Link(p.At("a"), p.At("c")));
         p.Same("a", "c");
         p.Said(p.s.files.Link(p.At("d"), p.At("x")));
         p.Said(p.s.files.Link(p.At("missing"), p.At("x")));
         p.Said(p.s.files.Link(p.At("a"), p.At("nowhere/x")));
         // The link itself gets the new name, not its target.
         p.Said(p.s.files.Link(p.At("l"), p.At("l2")));
         // Looked at without following: a link's size is the length of its target, 1 for "a".
         p.Stat("l2", false);
       },
       "EEXIST ok same EPERM ENOENT ENOENT ok link:1:777"},
      {"unlink and rmdir",
       [](Probe& p) {
         p.Put("f", "x");
         p.Folder("d");
         p.Put("d/inside", "y");
         p.Folder("e");
         p.Symlink("e", "el");
         p.Said(p.s.files.Unlink(p.At("d")));
         p.Said(p.s.files.RemoveDir(p.At("d")));
         p.Said(p.s.files.RemoveDir(p.At("f")));
         // A link to a folder is not a folder for RemoveDir. Unlink takes the link away and leaves
         // e standing.
         p.Said(p.s.files.RemoveDir(p.At("el")));
         p.Said(p.s.files.Unlink(p.At("el")));
         p.Stat("e");
         p.Said(p.s.files.Unlink(p.At("missing")));
         p.Said(p.s.files.RemoveDir(p.At("e")));
         // An open file stays readable once its name is gone.
         const int fd = p.Open("f", kRead);
         p.Said(p.s.files.Unlink(p.At("f")));
         p.ReadAt(fd, 0, 4);
         p.Close(fd);
       },
       "EISDIR ENOTEMPTY ENOTDIR ENOTDIR ok folder:755 ENOENT ok fd ok 'x' ok"},
      {"listing folders",
       [](Probe& p) {
         p.Folder("d");
         p.Put("d/b", "");
         p.Put("d/a", "");
         p.Folder("d/c");
         p.Symlink("a", "d/l");
         p.Symlink("d", "dl");
         p.List("d");
         p.List("dl");
         p.List("d/a");
         p.List("missing");
         p.List("d/c");
       },
       "[a,b,c,l] [a,b,c,l] ENOTDIR ENOENT []"},
      {"real paths through links and ..",
       [](Probe& p) {
         p.Folder("d");
         p.Folder("d/e");
         p.Put("d/e/f", "x");
         p.Symlink("d/e", "l");
         // A link's target is resolved from the folder that holds the link: two steps up from d/e
         // is the case's folder, so up leads to d.
         p.Symlink("../../d", "d/e/up");
         p.Symlink("missing", "dangling");
         p.Real("l/f");
         // The step up is taken from the link's target, d/e, and gives d rather than the folder
         // holding l.
         p.Real("l/..");
         p.Real("d/./e/../e/f");
         p.Real("d/e/up/e/up");
         // Leaves the case's folder and comes back in by its own name, the last part of its path.
         p.Real("../" + p.s.dir.substr(p.s.dir.rfind('/') + 1) + "/l");
         p.Real("missing");
         p.Real("dangling");
         p.Real("d/e/f/..");
         p.Real("d/e/f/");
       },
       "./d/e/f ./d ./d/e/f ./d ./d/e ENOENT ENOENT ENOTDIR ENOTDIR"},
      {"stat and link-stat",
       [](Probe& p) {
         p.Put("f", "hello");
         p.Symlink("f", "l");
         p.Symlink("missing", "dangling");
         p.Stat("l");
         p.Stat("l", false);
         p.Same("l", "f");
         p.Stat("dangling");
         p.Stat("dangling", false);
         p.Stat("f", false);
       },
       "file:5:644 link:1:777 same ENOENT link:7:777 file:5:644"},
      {"what each descriptor may do",
       [](Probe& p) {
         p.Put("f", "abc");
         const int r = p.Open("f", kRead);
         const int w = p.Open("f", kWrite);
         p.Write(r, "x");
         p.Read(w, 1);
         // Linux answers EINVAL here and not the EBADF of the other refusals. The lock below is
         // one for writing, so it needs a descriptor open for writing, while SetMode works on
         // either.
         p.Said(p.s.files.Truncate(r, 1));
         p.Said(p.s.files.Lock(r, false));
         p.Said(p.s.files.SetMode(r, 0600));
         p.Stat("f");
         p.Close(r);
         // No descriptor is opened since the first close, so the number is still free and gives
         // EBADF.
         p.Close(r);
         p.Close(w);
       },
       "fd fd EBADF EBADF EINVAL EBADF ok file:3:600 ok EBADF ok"},
      {"copying a range",
       [](Probe& p) {
         p.Put("from", "abcdef");
         const int in = p.Open("from", kRead);
         const int out = p.Open("to", kReadWrite | kCreate);
         // From offset 2 only the 4 bytes cdef are left of the 100 asked for. They land at offset
         // 1, which leaves a zero byte in front: '0cdef'. Starting at the end, 6, copies nothing
         // and is no error.
         p.Said(p.s.files.CopyRange(in, 2, out, 1, 100));
         p.Said(p.s.files.CopyRange(in, 6, out, 0, 100));
         p.ReadAt(out, 0, 10);
         const int append = p.Open("to", kWrite | kAppend);
         p.Said(p.s.files.CopyRange(in, 0, append, 0, 1));
       },
       "fd fd 4 ok '0cdef' fd EBADF"},
      {"the modes of new files and folders",
       [](Probe& p) {
         // With a umask of 022 on the host, 0666 becomes 0644 and 0777 becomes 0755, while 0600
         // has no bits to lose. The file system in memory must give the same.
         const int fd = p.Open("f", kWrite | kCreate, 0666);
         p.Close(fd);
         p.Open("g", kWrite | kCreate, 0600);
         p.Said(p.s.files.MakeDir(p.At("d"), 0777));
         p.Said(p.s.files.MakeDir(p.At("d"), 0777));
         p.Said(p.s.files.MakeDir(p.At("nowhere/d"), 0777));
         p.Stat("f");
         p.Stat("g");
         p.Stat("d");
       },
       "fd ok fd ok EEXIST ENOENT file:0:644 file:0:600 folder:755"},
      {"permission bits",
       [](Probe& p) {
         p.Put("ro", "x", 0444);
         p.Put("plain", "x", 0644);
         p.Put("runnable", "x", 0755);
         // Execute for the group and others but not the owner. The owner is judged by the owner's
         // bits alone and refused; for root one execute bit anywhere is enough, though plain, with
         // none, is refused to root as well.
         p.Put("others_run", "x", 0011);
         p.Folder("locked", 0555);
         p.Folder("unsearchable");
         p.Put("unsearchable/f", "x");
         // Read without search: the names can be listed, but nothing inside can be opened. The
         // read bit also lets Mode open the folder again at the end.
         p.Mode("unsearchable", 0600);
         p.Open("ro", kWrite);
         p.Open("locked/new", kWrite | kCreate);
         p.Said(p.s.files.CanExecute(p.At("plain")));
         p.Said(p.s.files.CanExecute(p.At("runnable")));
         p.Said(p.s.files.CanExecute(p.At("others_run")));
         p.Open("unsearchable/f", kRead);
         p.List("unsearchable");
         // So that the folder can be removed.
         p.Mode("unsearchable", 0755);
         p.Mode("locked", 0755);
       },
       "EACCES EACCES EACCES ok EACCES EACCES [f]", "fd fd EACCES ok ok fd [f]"},
      {"a file size limit",
       [](Probe& p) {
         p.Put("f", "0123456789");
         const int fd = p.Open("f", kReadWrite);
         p.s.limit_file_size(8);
         // Only the two bytes below the limit fit, so the write is short and answers 2; one
         // starting at 8 or beyond has no room and fails with EFBIG.
         p.WriteAt(fd, 6, "abcd");
         p.WriteAt(fd, 8, "x");
         // Even inside the file as it is.
         p.WriteAt(fd, 9, "x");
         p.WriteAt(fd, 2, "zz");
         // Cutting the file is no growth, even to a size past the limit.
         p.Said(p.s.files.Truncate(fd, 9));
         // The size went from 10 to 9 and now goes to 4; asking for 9 again is growth past 8 and
         // fails.
         p.Said(p.s.files.Truncate(fd, 4));
         p.Said(p.s.files.Truncate(fd, 9));
         p.ReadAt(fd, 0, 20);
       },
       "fd 2 EFBIG EFBIG 2 ok ok EFBIG '01zz'"},
      {"fcntl locks are the process's",
       [](Probe& p) {
         p.Put("f", "x");
         p.Said(p.s.files.Link(p.At("f"), p.At("g")));
         const int mine = p.Open("f", kReadWrite);
         p.Said(p.s.files.Lock(mine, false));
         // Taken again by its holder.
         p.Said(p.s.files.Lock(mine, false));
         std::unique_ptr<Peer> other = p.s.peer();
         const int theirs = other->Open(p.At("f"), kReadWrite);
         p.Said(other->Lock(theirs));
         p.Said(other->LockHolder(theirs));
         int pid = 0;
         // A process's own lock does not stand in its way, so the holder sees none here while the
         // peer sees one.
         p.Said(p.s.files.LockHolder(mine, pid));
         // Closing any descriptor of the file, by any name, drops it.
         const int read_only = p.Open("g", kRead);
         p.Close(read_only);
         p.Said(other->LockHolder(theirs));
         p.Said(other->Lock(theirs));
         p.Said(p.s.files.Lock(mine, false));
         p.Said(p.s.files.LockHolder(mine, pid));
         // The pid differs from run to run, so only its presence is noted.
         p.Note(pid > 0 ? "by a pid" : "by nobody");
         // The holder ends without closing: the lock goes with it.
         other.reset();
         p.Said(p.s.files.Lock(mine, false));
         p.Close(mine);
       },
       "ok fd ok ok EAGAIN 1 ok fd ok ok ok EAGAIN 1 by a pid ok ok"},
      {"a lock stays with the file it was taken on",
       [](Probe& p) {
         p.Put("f", "old");
         p.Put("f.new", "new");
         const int mine = p.Open("f", kReadWrite);
         p.Said(p.s.files.Lock(mine, false));
         p.Said(p.s.files.Rename(p.At("f.new"), p.At("f"), true));
         std::unique_ptr<Peer> other = p.s.peer();
         // The name now leads to the new file, which nobody has locked, while mine still refers to
         // the old one and reads its bytes.
         const int theirs = other->Open(p.At("f"), kReadWrite);
         p.Said(other->Lock(theirs));
         p.ReadAt(mine, 0, 10);
       },
       "fd ok ok ok 'old'"},
      {"flock on folders is the open file's",
       [](Probe& p) {
         p.Folder("d");
         const int first = p.Open("d", kRead | kDirectory);
         // A second open of the same folder is a second owner, even in one process: first may lock
         // again, second is refused.
         const int second = p.Open("d", kRead | kDirectory);
         p.Said(p.s.files.LockFolder(first));
         p.Said(p.s.files.LockFolder(first));
         p.Said(p.s.files.LockFolder(second));
         std::unique_ptr<Peer> other = p.s.peer();
         const int theirs = other->Open(p.At("d"), kRead | kDirectory);
         p.Said(other->LockFolder(theirs));
         // On the host this frees the lock only because the peer closed the copy of first it was
         // forked with.
         p.Close(first);
         p.Said(other->LockFolder(theirs));
         p.Said(p.s.files.LockFolder(second));
       },
       "fd fd ok ok EAGAIN EAGAIN ok ok EAGAIN"},
  };
  return cases;
}

std::string Expected(const Case& c, bool root) {
  return root && !c.expected_as_root.empty() ? c.expected_as_root : c.expected;
}

// The case on the host, in a child process (the size limit and the umask
// are a process's own) that sends back its transcript.
std::string OnTheHost(const Case& c) {
  // Made before the fork and used by both; the child ends without destructors, so only the
  // parent's copy is destroyed.
  test::TempDir dir;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::umask(022);
    Subject s{HostFileSystem(),
              dir.Str(),
              ::geteuid() == 0,
              [](const std::string& target, const std::string& path) {
                if (::symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink");
              },
              [](std::int64_t bytes) {
                ::signal(SIGXFSZ, SIG_IGN);
                // Both the soft and the hard limit are set, and they last until the child ends.
                // With SIGXFSZ ignored, a write past them answers EFBIG instead of killing the
                // child.
                const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit");
              },
              [] { return std::unique_ptr<Peer>(new HostPeer()); }};
    Probe p{s, {}};
    try {
      c.run(p);
    } catch (const std::exception& e) {
      // A failed set-up becomes part of the transcript, so the comparison fails and shows the
      // reason.
      p.Note(std::string("(threw: ") + e.what() + ")");
    }
    const char* at = p.out.data();
    // A pipe may take fewer bytes than offered, so the rest is sent until nothing is left.
    for (std::size_t left = p.out.size(); left > 0;) {
      const ssize_t n = ::write(pipe_fds[1], at, left);
      if (n <= 0) break;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  // Read to the end before waiting: a child with more to say than the pipe holds would otherwise
  // block while the parent waits for it.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The raw wait status goes into the text, so a crash fails the comparison even after a complete
  // transcript.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (the child ended with " + std::to_string(status) + ")";
  return out;
}

std::string InMemory(const Case& c, bool root) {
  MemoryFileSystem files;
  // Tells the file system in memory whom to answer as, so that permission cases can be run either
  // way whoever runs the tests.
  files.SetRoot(root);
  files.MakeDirs("/T");
  // The functions below refer to files, so the subject must not leave this function.
  Subject s{files,
            "/T",
            root,
            [&files](const std::string& target, const std::string& path) { files.MakeSymlink(target, path); },
            [&files](std::int64_t bytes) { files.SetFileSizeLimit(bytes); },
            [&files] { return std::unique_ptr<Peer>(new MemoryPeer(files.OtherProcess())); }};
  Probe p{s, {}};
  try {
    c.run(p);
  } catch (const std::exception& e) {
    p.Note(std::string("(threw: ") + e.what() + ")");
  }
  return p.out;
}

TEST(FileSystemConformance, TheHostAndTheMemoryFileSystemAnswerAlike) {
  // The host answers by the real user, so the expected text and the file system in memory both
  // follow it.
  const bool root = ::geteuid() == 0;
  for (const Case& c : Cases()) {
    EXPECT_EQ(OnTheHost(c), Expected(c, root)) << "on the host: " << c.what;
    EXPECT_EQ(InMemory(c, root), Expected(c, root)) << "in memory: " << c.what;
  }
}

// Run as root, the permission cases also hold in memory as an ordinary
// user would meet them.
TEST(FileSystemConformance, InMemoryAsAnOrdinaryUser) {
  for (const Case& c : Cases()) EXPECT_EQ(InMemory(c, false), c.expected) << c.what;
}

}  // namespace
}  // namespace kx
