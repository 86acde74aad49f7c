// The stand-in's throughput: a 20 MB download and a 20 MB upload over a
// pseudo-terminal pair, beside sz and rz run directly over the same pair.
//
// The caller's sz or rz runs on a socket that a relay joins to the master,
// as a caller across a network would: a program that ends on a terminal
// flushes what it sent last, and on a pty pair that takes bytes the other
// end has not read yet.
//
// Throughput is the file's bytes over the time from starting both sides to
// the whole file standing at the receiving end. The time until both sides
// have ended (the node is free) is shown beside it.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <thread>

#include "bench/bbs_files.h"
#include "bench/benchmarks.h"
#include "bench/harness.h"

namespace kxb {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileBytes = 20'000'000;
constexpr int kRounds = 3;

struct Timing {
  double arrived = 0;    // the whole file stands at the receiving end
  double both_done = 0;  // both sides have ended
};

bool WholeFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == kFileBytes;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies between the master and one end of a socket pair until the
// program on the other end has closed it.
class Relay {
 public:
  explicit Relay(int master) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) Fail("socketpair");
    program_end_ = sv[1];
    thread_ = std::thread([master, ours = sv[0]] {
      char buf[65536];
      pollfd fds[2] = {{master, POLLIN, 0}, {ours, POLLIN, 0}};
      for (;;) {
        if (poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (fds[1].revents) {
          ssize_t n = read(ours, buf, sizeof buf);
          if (n <= 0 || !WriteAll(master, buf, static_cast<std::size_t>(n))) break;
        }
        if (fds[0].revents) {
          ssize_t n = read(master, buf, sizeof buf);
          if (n <= 0 || !WriteAll(ours, buf, static_cast<std::size_t>(n))) break;
        }
      }
      close(ours);
    });
  }
  ~Relay() { thread_.join(); }
  int ProgramEnd() const { return program_end_; }
  void HandedOver() { close(program_end_); }

 private:
  int program_end_ = -1;
  std::thread thread_;
};

// Starts both sides at once and watches for the file and both ends.
Timing RunPair(const Spawn& door_side, const Spawn& caller_side, const std::function<bool()>& arrived) {
  const auto start = Clock::now();
  const pid_t caller = Start(caller_side);
  const pid_t door = Start(door_side);
  Timing t;
  for (int left = 2; left > 0;) {
    if (t.arrived == 0 && arrived()) t.arrived = SecondsBetween(start, Clock::now());
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno != EINTR) Fail("waitpid");
    if (pid <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (pid != caller && pid != door) Fail("an unexpected child ended");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      Fail(std::string(pid == caller ? "the caller's side" : "the door's side") + " failed");
    --left;
  }
  t.both_done = SecondsBetween(start, Clock::now());
  if (t.arrived == 0 && arrived()) t.arrived = t.both_done;
  if (t.arrived == 0) Fail("the file did not arrive whole");
  return t;
}

struct Setup {
  Tree tree;
  std::string big;     // the file to send, in the area C:\FILES\BIG
  std::string upload;  // the caller's file to upload
};

Setup MakeSetup() {
  Setup s{MakeTree("transfer"), "", ""};
  fs::create_directories(s.tree.root + "/FILES/BIG");
  s.big = s.tree.root + "/FILES/BIG/BIG.DAT";
  WriteFile(s.big, NoiseBytes(kFileBytes, 1));
  s.upload = FreshDir("transfer-caller-files") + "/UPLOAD.DAT";
  WriteFile(s.upload, NoiseBytes(kFileBytes, 2));
  WriteFile(s.tree.Sbbs() + "/KESTRIX.DIR", "C:\\FILES\\BIG\\\r\n");
  return s;
}

Spawn Bimodem(const Setup& s, int line_fd, const std::string& upload_dir) {
  Spawn spawn;
  spawn.argv = {Where().bin + "/bimodem", "/B38400", "/L1", "/S2000000000", "/T60", "/E0", "/F", "/I",
                "C:\\SBBS\\KESTRIX.ICL"};
  spawn.env = s.tree.Env("fd:" + std::to_string(line_fd));
  spawn.env.push_back("BIMODEM_UPLOAD_DIR=" + upload_dir);
  spawn.keep = {line_fd};
  return spawn;
}

// sz or rz as bimodem runs them, on a descriptor.
Spawn OnFd(std::vector<std::string> argv, int fd, std::string cwd = {}) {
  Spawn spawn;
  spawn.argv = std::move(argv);
  spawn.env = {"PATH=/usr/bin:/bin"};
  spawn.in = spawn.out = fd;
  spawn.cwd = std::move(cwd);
  return spawn;
}

Timing Download(const Setup& s, bool stand_in) {
  CallerLine line(LineKind::Pty);
  const int door_fd = line.OpenProgramEnd();
  const std::string inbox = FreshDir("transfer-inbox");
  WriteFile(s.tree.Sbbs() + "/KESTRIX.PTH", RequestRecord("BIG.DAT"));
  Spawn door = stand_in ? Bimodem(s, door_fd, "C:\\NOWHERE") : OnFd({Which("sz"), "-b", s.big}, door_fd);
  Relay relay(line.CallerFd());
  Spawn caller = OnFd({Which("rz"), "-b"}, relay.ProgramEnd(), inbox);
  const Timing t = RunPair(door, caller, [&] { return WholeFile(inbox + "/BIG.DAT"); });
  relay.HandedOver();
  close(door_fd);
  return t;
}

Timing Upload(const Setup& s, bool stand_in) {
  CallerLine line(LineKind::Pty);
  const int door_fd = line.OpenProgramEnd();
  const std::string files = s.tree.root + "/FILES";
  const std::string landed = stand_in ? files + "/UPLOADS" : FreshDir("transfer-direct-rz");
  fs::remove(landed + "/UPLOAD.DAT");
  WriteFile(s.tree.Sbbs() + "/KESTRIX.PTH", "");
  Spawn door = stand_in ? Bimodem(s, door_fd, "C:\\FILES\\UPLOADS")
                        : OnFd({Which("rz"), "-b", "-p", "-R"}, door_fd, landed);
  // The stand-in's rz receives into a private folder beside the upload folder.
  auto arrived = [&] {
    if (WholeFile(landed + "/UPLOAD.DAT")) return true;
    if (!stand_in) return false;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(files, ec))
      if (e.path().filename().string().starts_with(".bimodem-") && WholeFile(e.path().string() + "/UPLOAD.DAT"))
        return true;
    return false;
  };
  Relay relay(line.CallerFd());
  Spawn caller = OnFd({Which("sz"), "-b", s.upload}, relay.ProgramEnd());
  const Timing t = RunPair(door, caller, arrived);
  relay.HandedOver();
  close(door_fd);
  if (!WholeFile(landed + "/UPLOAD.DAT")) Fail("the upload was not kept");
  return t;
}

// The faster round.
Timing Best(const std::vector<Timing>& runs) {
  Timing best = runs.front();
  for (const auto& t : runs)
    if (t.arrived < best.arrived) best = t;
  return best;
}

}  // namespace

void TransferBench(Report& report) {
  const Setup s = MakeSetup();
  const double bytes = static_cast<double>(kFileBytes);
  for (bool download : {true, false}) {
    std::vector<Timing> stand_in, direct;
    for (int round = 0; round < kRounds; ++round) {
      stand_in.push_back(download ? Download(s, true) : Upload(s, true));
      direct.push_back(download ? Download(s, false) : Upload(s, false));
    }
    const Timing a = Best(stand_in), b = Best(direct);
    const std::string what = download ? "20 MB download, pty" : "20 MB upload, pty";
    report.Add({what, Unit::BytesPerSecond, bytes / a.arrived, bytes / b.arrived, ">= 90%", a.arrived * 0.9 <= b.arrived});
    report.Add({what + ", until both ends", Unit::Seconds, a.both_done, b.both_done, "", std::nullopt});
  }
}

}  // namespace kxb
