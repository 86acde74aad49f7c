// The stand-in's cost: whole transfer sessions and 20 MB transfers over a
// socket pair and a pseudo-terminal pair, beside sz and rz run directly
// over the same kind of line.
//
// On a pty the caller's sz or rz runs on a socket that a relay joins to the
// master, as a caller across a network would: a program that ends on a
// terminal flushes what it sent last, and on a pty pair that takes bytes
// the other end has not read yet. On a socket pair the caller's programs
// run on the caller's end itself.
//
// Sessions (each with its upload phase, as the door always has an upload
// folder): an empty one, where the caller's terminal program cancels the
// upload phase as soon as the receiver starts; one 1 KB download; and 1 MB
// each way. The figure is the time from starting both sides to the door's
// side having ended (the node is free), every file then standing whole. The
// direct baseline runs sz and then rz on the door's end, and on a pty sends
// the "OO" that sz can lose there after sz, as the stand-in does.
//
// The 20 MB rows: one transfer alone, throughput from starting both sides
// to the whole file standing at the receiving end (for an upload through
// the stand-in, in its private folder, before it is moved into place); the
// time until both sides have ended is shown beside it. Medians of seven
// runs, the two kinds taking turns.
//
// Telnet: the door on a telnet: line beside the door on a listen: line,
// a 20 MB download each, from the moment sz starts (its first header
// reaches the caller) to the whole file standing at the caller's end. The
// caller's rz runs behind a relay on the TCP connection in both, as in a
// terminal program: on the telnet line the relay speaks telnet (binary
// both ways, a doubled 255 made one, the door's negotiation taken out).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "bench/bbs_files.h"
#include "bench/benchmarks.h"
#include "bench/harness.h"
#include "hostdata/records.h"

namespace kxb {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBigBytes = 20'000'000;
constexpr int kBigRounds = 7;
constexpr int kSessionRounds = 5;

struct Timing {
  double arrived = 0;    // every file stands whole at its receiving end
  double door_done = 0;  // the door's side has ended
  double both_done = 0;  // both sides have ended
};

bool WholeFile(const std::string& path, std::size_t size) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == size;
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

// The caller's telnet client: the door's commands taken out, a doubled 255
// made one byte; what goes out has every 255 doubled. Binary both ways.
class TelnetClient {
 public:
  // The client's answers to the door's offers: it takes echo, no go-ahead
  // and binary both ways.
  static constexpr char kOffers[] = "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x00\xFF\xFD\x00";

  void Decode(const char* in, std::size_t size, std::string& out) {
    for (std::size_t at = 0; at < size;) {
      if (state_ == State::Data) {
        const void* found = std::memchr(in + at, 0xFF, size - at);
        const std::size_t stop = found ? static_cast<std::size_t>(static_cast<const char*>(found) - in) : size;
        out.append(in + at, stop - at);
        at = stop;
        if (found) {
          state_ = State::Iac;
          ++at;
        }
        continue;
      }
      const auto b = static_cast<unsigned char>(in[at++]);
      switch (state_) {
        case State::Iac:
          state_ = State::Data;
          if (b == 0xFF) out.push_back('\xFF');
          if (b >= 0xFB && b <= 0xFE) state_ = State::Option;  // WILL, WONT, DO, DONT
          if (b == 0xFA) state_ = State::Sub;
          break;
        case State::Option: state_ = State::Data; break;
        case State::Sub: if (b == 0xFF) state_ = State::SubIac; break;
        case State::SubIac: state_ = b == 0xF0 ? State::Data : State::Sub; break;
        case State::Data: break;
      }
    }
  }
  static void Encode(const char* in, std::size_t size, std::string& out) {
    for (std::size_t i = 0; i < size; ++i) {
      out.push_back(in[i]);
      if (in[i] == '\xFF') out.push_back('\xFF');
    }
  }

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };
  State state_ = State::Data;
};

// Copies between a line (a pty master or a TCP connection) and one end of
// a socket pair until the programs on the other end have closed it; on a
// telnet line as the caller's telnet client.
class Relay {
 public:
  explicit Relay(int line, bool telnet = false) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) Fail("socketpair");
    program_end_ = sv[1];
    if (telnet && !WriteAll(line, TelnetClient::kOffers, sizeof TelnetClient::kOffers - 1)) Fail("telnet offers");
    thread_ = std::thread([line, ours = sv[0], telnet] {
      std::vector<char> buf(1 << 18);
      std::string coded;
      TelnetClient client;
      pollfd fds[2] = {{line, POLLIN, 0}, {ours, POLLIN, 0}};
      for (;;) {
        if (poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (fds[1].revents) {
          ssize_t n = read(ours, buf.data(), buf.size());
          if (n <= 0) break;
          const char* out = buf.data();
          std::size_t size = static_cast<std::size_t>(n);
          if (telnet) {
            coded.clear();
            TelnetClient::Encode(buf.data(), size, coded);
            out = coded.data();
            size = coded.size();
          }
          if (!WriteAll(line, out, size)) break;
        }
        if (fds[0].revents) {
          ssize_t n = read(line, buf.data(), buf.size());
          if (n <= 0) break;
          const char* out = buf.data();
          std::size_t size = static_cast<std::size_t>(n);
          if (telnet) {
            coded.clear();
            client.Decode(buf.data(), size, coded);
            out = coded.data();
            size = coded.size();
          }
          if (!WriteAll(ours, out, size)) break;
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

// One thing a side does on its line, in turn with the others.
struct Step {
  Spawn program;          // argv empty: no program
  std::string text;       // sent as it is
  bool cancel = false;    // waits for a receiver's start and cancels it
  bool may_fail = false;  // a cancelled receiver ends with an error
};

// rz's ZRINIT header in hex, as every receiver starts.
constexpr char kReceiverStart[] = "\x18" "B01";
constexpr char kCancel[] = "\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";

// What a terminal program does when the caller has nothing to upload.
bool CancelAtReceiverStart(int fd) {
  std::size_t seen = 0;
  const std::size_t want = std::strlen(kReceiverStart);
  char c;
  for (;;) {
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    seen = c == kReceiverStart[seen] ? seen + 1 : (c == kReceiverStart[0] ? 1 : 0);
    if (seen == want) return WriteAll(fd, kCancel, sizeof kCancel - 1);
  }
}

// The steps in a process of their own on `fd`; it exits 0 when every
// program that had to succeed did.
pid_t StartSide(const std::vector<Step>& steps, int fd) {
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid > 0) return pid;
  int failed = 0;
  for (const auto& step : steps) {
    if (!step.program.argv.empty()) {
      Spawn spawn = step.program;
      spawn.in = spawn.out = fd;
      const int status = WaitFor(Start(spawn)).status;
      if (status != 0 && !step.may_fail) failed = 1;
    }
    if (!step.text.empty() && !WriteAll(fd, step.text.data(), step.text.size())) failed = 1;
    if (step.cancel && !CancelAtReceiverStart(fd)) failed = 1;
  }
  _exit(failed);
}

// Starts both sides at once and watches for the files and both ends.
Timing RunPair(const std::vector<Step>& door_side, int door_fd, const std::vector<Step>& caller_side, int caller_fd,
               const std::function<bool()>& arrived) {
  const auto start = Clock::now();
  const pid_t caller = StartSide(caller_side, caller_fd);
  const pid_t door = StartSide(door_side, door_fd);
  Timing t;
  for (int left = 2; left > 0;) {
    if (t.arrived == 0 && arrived()) t.arrived = SecondsBetween(start, Clock::now());
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno != EINTR) Fail("waitpid");
    if (pid <= 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    if (pid != caller && pid != door) Fail("an unexpected child ended");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      Fail(std::string(pid == caller ? "the caller's side" : "the door's side") + " failed");
    if (pid == door) t.door_done = SecondsBetween(start, Clock::now());
    --left;
  }
  t.both_done = SecondsBetween(start, Clock::now());
  if (t.arrived == 0 && arrived()) t.arrived = t.both_done;
  if (t.arrived == 0) Fail("the files did not arrive whole");
  return t;
}

struct Setup {
  Tree tree;
  std::string area;          // C:\FILES\BIG
  std::string caller_files;  // what the caller uploads
};

constexpr std::size_t kSmallBytes = 1024;
constexpr std::size_t kMidBytes = 1'000'000;

Setup MakeSetup() {
  Setup s{MakeTree("transfer"), "", ""};
  s.area = s.tree.root + "/FILES/BIG";
  fs::create_directories(s.area);
  WriteFile(s.area + "/BIG.DAT", NoiseBytes(kBigBytes, 1));
  WriteFile(s.area + "/SMALL.DAT", NoiseBytes(kSmallBytes, 3));
  WriteFile(s.area + "/MID.DAT", NoiseBytes(kMidBytes, 4));
  s.caller_files = FreshDir("transfer-caller-files");
  WriteFile(s.caller_files + "/UPLOAD.DAT", NoiseBytes(kBigBytes, 2));
  WriteFile(s.caller_files + "/UPMID.DAT", NoiseBytes(kMidBytes, 5));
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

// sz or rz as bimodem runs them.
Step Program(std::vector<std::string> argv, std::string cwd = {}) {
  Step step;
  step.program.argv = std::move(argv);
  step.program.env = {"PATH=/usr/bin:/bin"};
  step.program.cwd = std::move(cwd);
  return step;
}

Step Run(Spawn spawn) {
  Step step;
  step.program = std::move(spawn);
  return step;
}

Step Text(std::string text) {
  Step step;
  step.text = std::move(text);
  return step;
}

Step Cancel() {
  Step step;
  step.cancel = true;
  return step;
}

// The line with its two ends as the sides use them.
class Ends {
 public:
  explicit Ends(LineKind kind) : line_(kind) {
    door_fd_ = line_.OpenProgramEnd();
    if (kind == LineKind::Pty) relay_ = std::make_unique<Relay>(line_.CallerFd());
  }
  ~Ends() {
    if (relay_) {
      relay_->HandedOver();
      relay_.reset();
      close(door_fd_);
    } else {
      line_.HandedOver();
    }
  }
  int DoorFd() const { return door_fd_; }
  int CallerFd() const { return relay_ ? relay_->ProgramEnd() : line_.CallerFd(); }
  bool Pty() const { return line_.Kind() == LineKind::Pty; }

 private:
  CallerLine line_;
  int door_fd_ = -1;
  std::unique_ptr<Relay> relay_;
};

// Where the stand-in's rz receives before a file is moved into place: a
// private folder in the upload folder.
bool InPrivateFolder(const std::string& upload_folder, const std::string& name, std::size_t size) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(upload_folder, ec))
    if (e.path().filename().string().starts_with(".bimodem-") && WholeFile(e.path().string() + "/" + name, size))
      return true;
  return false;
}

Timing Download(const Setup& s, LineKind kind, bool stand_in) {
  Ends ends(kind);
  const std::string inbox = FreshDir("transfer-inbox");
  WriteFile(s.tree.Sbbs() + "/KESTRIX.PTH", RequestRecord("BIG.DAT"));
  std::vector<Step> door = {stand_in ? Run(Bimodem(s, ends.DoorFd(), "C:\\NOWHERE"))
                                     : Program({Which("sz"), "-b", s.area + "/BIG.DAT"})};
  // sz on a pty can lose its closing "OO"; the stand-in sends it again.
  if (!stand_in && ends.Pty()) door.push_back(Text("OO"));
  return RunPair(door, ends.DoorFd(), {Program({Which("rz"), "-b"}, inbox)}, ends.CallerFd(),
                 [&] { return WholeFile(inbox + "/BIG.DAT", kBigBytes); });
}

Timing Upload(const Setup& s, LineKind kind, bool stand_in) {
  Ends ends(kind);
  const std::string uploads = s.tree.root + "/FILES/UPLOADS";
  const std::string landed = stand_in ? uploads : FreshDir("transfer-direct-rz");
  fs::remove(landed + "/UPLOAD.DAT");
  WriteFile(s.tree.Sbbs() + "/KESTRIX.PTH", "");
  // The direct rz as the stand-in runs it: the same options, in an empty folder.
  std::vector<Step> door = {stand_in ? Run(Bimodem(s, ends.DoorFd(), "C:\\FILES\\UPLOADS"))
                                     : Program({Which("rz"), "-b", "-p"}, landed)};
  const Timing t =
      RunPair(door, ends.DoorFd(), {Program({Which("sz"), "-b", s.caller_files + "/UPLOAD.DAT"})}, ends.CallerFd(),
              [&] {
                return WholeFile(landed + "/UPLOAD.DAT", kBigBytes) ||
                       (stand_in && InPrivateFolder(landed, "UPLOAD.DAT", kBigBytes));
              });
  if (!WholeFile(landed + "/UPLOAD.DAT", kBigBytes)) Fail("the upload was not kept");
  return t;
}

enum class Session { Empty, OneKilobyte, MegabyteEachWay };

const char* SessionName(Session session) {
  switch (session) {
    case Session::Empty: return "empty session";
    case Session::OneKilobyte: return "session, one 1 KB download";
    case Session::MegabyteEachWay: return "session, 1 MB each way";
  }
  return "";
}

// A whole session: the door's side is bimodem, or sz and then rz directly.
Timing WholeSession(const Setup& s, LineKind kind, Session session, bool stand_in) {
  Ends ends(kind);
  const std::string inbox = FreshDir("transfer-inbox");
  const std::string uploads = s.tree.root + "/FILES/UPLOADS";
  const std::string landed = stand_in ? uploads : FreshDir("transfer-direct-rz");
  fs::remove(landed + "/UPMID.DAT");
  const std::string download = session == Session::OneKilobyte ? "SMALL.DAT" : "MID.DAT";
  const std::size_t download_bytes = session == Session::OneKilobyte ? kSmallBytes : kMidBytes;
  const bool downloads = session != Session::Empty;
  const bool uploads_sent = session == Session::MegabyteEachWay;
  WriteFile(s.tree.Sbbs() + "/KESTRIX.PTH", downloads ? RequestRecord(download) : "");

  std::vector<Step> door;
  if (stand_in) {
    door.push_back(Run(Bimodem(s, ends.DoorFd(), "C:\\FILES\\UPLOADS")));
  } else {
    if (downloads) {
      door.push_back(Program({Which("sz"), "-b", s.area + "/" + download}));
      if (ends.Pty()) door.push_back(Text("OO"));
    }
    door.push_back(Program({Which("rz"), "-b", "-p"}, landed));
    door.back().may_fail = !uploads_sent;
  }
  std::vector<Step> caller;
  if (downloads) caller.push_back(Program({Which("rz"), "-b"}, inbox));
  caller.push_back(uploads_sent ? Program({Which("sz"), "-b", s.caller_files + "/UPMID.DAT"}) : Cancel());

  const Timing t = RunPair(door, ends.DoorFd(), caller, ends.CallerFd(), [&] {
    return (!downloads || WholeFile(inbox + "/" + download, download_bytes)) &&
           (!uploads_sent || WholeFile(landed + "/UPMID.DAT", kMidBytes));
  });
  return t;
}

std::vector<double> Each(const std::vector<Timing>& runs, double Timing::*field) {
  std::vector<double> out;
  for (const auto& t : runs) out.push_back(t.*field);
  return out;
}

std::vector<double> Rates(const std::vector<double>& seconds) {
  std::vector<double> out;
  for (double s : seconds) out.push_back(static_cast<double>(kBigBytes) / s);
  return out;
}

// A port no one listens on now, for the door to listen on.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0)
    Fail("no free port");
  close(s);
  return ntohs(a.sin_port);
}

// The caller's call to a door listening on `port`, once it listens.
int Dial(int port) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return s;
    }
    close(s);
    if (Clock::now() > deadline) Fail("the door never listened on port " + std::to_string(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Each key of `text` once its echo came back, as a caller types.
void Type(Caller& caller, const std::string& text) {
  for (char c : text) {
    caller.Send(std::string_view(&c, 1));
    if (c != '\r') caller.Until(std::string_view(&c, 1));
  }
}

// The door on a telnet: or listen: line, one 20 MB download requested at
// the menu: the seconds from sz's first header to the file standing whole
// at the caller's end, and the door's own CPU meanwhile (the relay's, on a
// telnet line). The rest of the call (the upload phase cancelled, the
// books kept) runs to the door's end.
struct DoorTransfer {
  double seconds = 0;
  double door_cpu = 0;
};
DoorTransfer DoorDownload(const Tree& tree, const std::string& caller, bool telnet) {
  const std::string inbox = FreshDir("transfer-inbox");
  WriteFile(tree.Sbbs() + "/EXITINFO.BBS", caller);
  const int port = FreePort();
  const pid_t door = StartKestrix(tree, std::string(telnet ? "telnet" : "listen") + ":127.0.0.1:" +
                                              std::to_string(port));
  const int tcp = Dial(port);
  double seconds = 0, cpu = 0;
  {
    Relay relay(tcp, telnet);
    Caller caller(relay.ProgramEnd());
    caller.Until(kMenuPrompt);
    caller.Send("3");
    caller.Until("\x10 ");
    Type(caller, "BIG.DAT\r");
    caller.Until("\x10 ");
    caller.Send("\r");
    caller.Until(kMenuPrompt);
    caller.Send("1");
    caller.Until("\x18" "B00");  // sz's ZRQINIT: the transfer begins
    const auto start = Clock::now();
    const double cpu_start = CpuSeconds(door);
    Spawn rz = Program({Which("rz"), "-b"}, inbox).program;
    rz.in = rz.out = relay.ProgramEnd();
    const pid_t receiver = Start(rz);
    for (;;) {
      if (seconds == 0 && WholeFile(inbox + "/BIG.DAT", kBigBytes)) {
        seconds = SecondsBetween(start, Clock::now());
        cpu = CpuSeconds(door) - cpu_start;
      }
      if (SecondsBetween(start, Clock::now()) > 60) Fail("the caller's rz did not end");
      int status = 0;
      const pid_t r = waitpid(receiver, &status, WNOHANG);
      if (r == receiver) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("the caller's rz failed");
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (seconds == 0 && WholeFile(inbox + "/BIG.DAT", kBigBytes)) {
      seconds = SecondsBetween(start, Clock::now());
      cpu = CpuSeconds(door) - cpu_start;
    }
    if (seconds == 0) Fail("the download did not arrive whole");
    // The caller has nothing to upload.
    caller.Until(kReceiverStart);
    caller.Send(kCancel);
    caller.Until(kAnyKey);  // after the closing report the door returns to the BBS
    caller.Send("x");
    if (Ended e = caller.UntilExit(door); e.status != 0) Fail("kestrix ended with status " + std::to_string(e.status));
    relay.HandedOver();
  }
  close(tcp);
  return {seconds, cpu};
}

}  // namespace

void TransferBench(Report& report) {
  const Setup s = MakeSetup();
  for (LineKind kind : {LineKind::Socket, LineKind::Pty}) {
    const std::string line = KindName(kind);
    for (Session session : {Session::Empty, Session::OneKilobyte, Session::MegabyteEachWay}) {
      std::vector<Timing> stand_in, direct;
      for (int round = 0; round < kSessionRounds; ++round) {
        stand_in.push_back(WholeSession(s, kind, session, true));
        direct.push_back(WholeSession(s, kind, session, false));
      }
      const auto a = Each(stand_in, &Timing::door_done), b = Each(direct, &Timing::door_done);
      report.Add({std::string(SessionName(session)) + ", " + line, Unit::Seconds, Median(a), Median(b),
                  "within 25 ms", Median(a) - Median(b) <= 0.025, SpreadOf(a), SpreadOf(b)});
    }
    for (bool download : {true, false}) {
      std::vector<Timing> stand_in, direct;
      for (int round = 0; round < kBigRounds; ++round) {
        stand_in.push_back(download ? Download(s, kind, true) : Upload(s, kind, true));
        direct.push_back(download ? Download(s, kind, false) : Upload(s, kind, false));
      }
      const auto a = Rates(Each(stand_in, &Timing::arrived)), b = Rates(Each(direct, &Timing::arrived));
      const std::string what = std::string(download ? "20 MB download, " : "20 MB upload, ") + line;
      report.Add({what, Unit::BytesPerSecond, Median(a), Median(b), ">= 97%", Median(a) >= 0.97 * Median(b),
                  SpreadOf(a), SpreadOf(b)});
      const auto a_end = Each(stand_in, &Timing::both_done), b_end = Each(direct, &Timing::both_done);
      report.Add({what + ", until both ends", Unit::Seconds, Median(a_end), Median(b_end), "", std::nullopt,
                  SpreadOf(a_end), SpreadOf(b_end)});
    }
  }
}

// The door on a telnet: or listen: line lends it to a transfer program that
// writes 20 MB in 64 KiB blocks (cat): the relay's own cost where it is the
// bottleneck, not sz. Seconds from the first byte of the file at the
// caller's end to the last, and the door's CPU meanwhile.
DoorTransfer DoorStream(const Tree& tree, bool telnet) {
  const int port = FreePort();
  const pid_t door = StartKestrix(tree, std::string(telnet ? "telnet" : "listen") + ":127.0.0.1:" +
                                              std::to_string(port));
  const int tcp = Dial(port);
  DoorTransfer t;
  {
    Relay relay(tcp, telnet);
    Caller caller(relay.ProgramEnd());
    caller.Until(kMenuPrompt);
    caller.Send("1");
    caller.Until("KXSTREAM:");
    caller.Mark();
    const double cpu_start = CpuSeconds(door);
    caller.UntilCount(kBigBytes);
    t.door_cpu = CpuSeconds(door) - cpu_start;
    t.seconds = SecondsBetween(caller.FirstByteAt(), Clock::now());
    caller.Until(kAnyKey);
    caller.Send("x");
    if (Ended e = caller.UntilExit(door); e.status != 0) Fail("kestrix ended with status " + std::to_string(e.status));
    relay.HandedOver();
  }
  close(tcp);
  return t;
}

void TelnetBench(Report& report) {
  const Tree tree = MakeTree("telnet");
  WriteFile(tree.root + "/FILES/UTILS/BIG.DAT", NoiseBytes(kBigBytes, 1));
  // The sample caller with an allowance that takes 20 MB, as at the first
  // call for every call.
  kx::ExitInfoRecord caller{ReadFile(tree.Sbbs() + "/EXITINFO.BBS")};
  caller.SetCounter(kx::ExitInfoRecord::kDownloadLimitKb, 32767);
  caller.SetCounter(kx::ExitInfoRecord::kTodayDownloadKb, 0);
  // The two lines take turns, round by round; the rates and the door's CPU
  // of each as rows.
  const auto side_by_side = [&report](const std::function<DoorTransfer(bool telnet)>& run, const std::string& what,
                                      const std::string& target) {
    std::vector<double> telnet, listen, telnet_cpu, listen_cpu;
    for (int round = 0; round < kBigRounds; ++round) {
      const DoorTransfer t = run(true), l = run(false);
      telnet.push_back(t.seconds);
      telnet_cpu.push_back(t.door_cpu);
      listen.push_back(l.seconds);
      listen_cpu.push_back(l.door_cpu);
    }
    const auto a = Rates(telnet), b = Rates(listen);
    report.Add({what + ", telnet: line (baseline listen:)", Unit::BytesPerSecond, Median(a), Median(b), target,
                target.empty() ? std::nullopt : std::optional<bool>(Median(a) >= 0.9 * Median(b)), SpreadOf(a),
                SpreadOf(b)});
    report.Add({"the door's CPU meanwhile, telnet: / listen:", Unit::Seconds, Median(telnet_cpu),
                Median(listen_cpu), "", std::nullopt, SpreadOf(telnet_cpu), SpreadOf(listen_cpu)});
  };
  side_by_side([&](bool telnet) { return DoorDownload(tree, caller.raw, telnet); }, "20 MB download", ">= 90%");

  // The relay alone, its child writing as fast as it can.
  const Tree stream = MakeTree("telnet-stream");
  const std::string file = stream.root + "/BIG.DAT";
  WriteFile(file, NoiseBytes(kBigBytes, 1));
  // bash: a plain sh may not take a descriptor above 9 in a redirection.
  // It lingers a moment after the file, as bimodem does for its uploads,
  // so that the relay's thread, and its CPU, are still there to be read.
  MakeScript(stream.Sbbs() + "/BIMODEM", "#!" + Which("bash") + "\nexec >&\"${FOSSIL_PORT0#fd:}\"\nprintf KXSTREAM:\ncat '" +
                                             file + "'\nsleep 0.3\n");
  side_by_side([&](bool telnet) { return DoorStream(stream, telnet); }, "20 MB by cat", "");
}

}  // namespace kxb
