// Helpers for tests that run the programs as processes: a generated sample
// BBS, started programs that are always stopped, the caller's end of each
// kind of line, and a caller that reads what arrives one byte at a time, so
// that bytes meant for a transfer program it starts stay on the line.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/host/confine.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/temp_dir.h"

namespace kx::e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long any one step may take before the test gives up on it: a guard
// against a hang, not a measure of speed.
constexpr auto kPatience = 60s;

inline std::string Bin(const std::string& name) { return std::string(KESTRIX_BIN_DIR) + "/" + name; }

// The host path of a program on PATH, or "" when there is none.
inline std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

inline void Pause(std::chrono::milliseconds ms) { ::poll(nullptr, 0, static_cast<int>(ms.count())); }

// Waits until `ready` holds or the patience runs out.
inline bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = kPatience) {
  const auto until = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() > until) return false;
    Pause(10ms);
  }
  return true;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void SetRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return;
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
}

// What a program is started with.
struct Spawn {
  std::vector<std::string> argv;  // argv[0] is a host path
  std::map<std::string, std::string> env;
  std::string cwd;
  int in = -1;               // standard input; -1: /dev/null
  int out = -1;              // standard output; -1: out_path, or /dev/null
  std::string out_path;
  std::string err_path;      // standard error; "": /dev/null
  int terminal = -1;         // a terminal made the controlling one and all of 0, 1 and 2
};

// A started program in a session and process group of its own, so it has
// no controlling terminal of ours and whatever it starts is stopped with it.
class Process {
 public:
  explicit Process(const Spawn& s) {
    std::vector<std::string> env_text;
    for (const auto& [name, value] : s.env) env_text.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (const auto& a : s.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const long open_max = std::min<long>(::sysconf(_SC_OPEN_MAX), 4096);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::setsid();
      if (s.terminal >= 0) {
        ::ioctl(s.terminal, TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd) ::dup2(s.terminal, fd);
      } else {
        int in = s.in >= 0 ? s.in : ::open("/dev/null", O_RDONLY);
        int out = s.out >= 0 ? s.out
                             : ::open(s.out_path.empty() ? "/dev/null" : s.out_path.c_str(),
                                      O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Appended, so the programs of one caller share one file.
        int err = ::open(s.err_path.empty() ? "/dev/null" : s.err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        // Out of the way of 0, 1 and 2 first, so no dup2 spoils another.
        in = ::fcntl(in, F_DUPFD, 10);
        out = ::fcntl(out, F_DUPFD, 10);
        err = ::fcntl(err, F_DUPFD, 10);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
      }
      for (int fd = 3; fd < open_max; ++fd) ::close(fd);
      if (!s.cwd.empty() && ::chdir(s.cwd.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~Process() {
    if (!reaped_) {
      ::kill(-pid_, SIGKILL);
      Reap(0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The exit status (128 + the signal for a killed program), or nothing
  // when it still runs after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit = kPatience) {
    const auto until = Clock::now() + limit;
    while (!reaped_) {
      if (Reap(WNOHANG)) break;
      if (Clock::now() > until) return std::nullopt;
      Pause(10ms);
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }
  bool Running() { return !reaped_ && !Reap(WNOHANG); }
  pid_t Pid() const { return pid_; }
  void Signal(int sig) {
    if (!reaped_) ::kill(pid_, sig);
  }

 private:
  bool Reap(int flags) {
    for (;;) {
      pid_t r = ::waitpid(pid_, &status_, flags);
      if (r < 0 && errno == EINTR) continue;
      if (r == pid_ || r < 0) reaped_ = true;
      return reaped_;
    }
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Text of what a caller's terminal shows, escape sequences left out.
inline std::string Plain(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~')) ++i;
      continue;
    }
    out += bytes[i];
  }
  return out;
}

// The pieces of a text between its line ends and carriage returns: each is
// what one screen line shows last.
inline std::vector<std::string> ScreenPieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

// The far end of the line: reads one byte at a time and keeps all of it.
class Caller {
 public:
  explicit Caller(int fd = -1) : fd_(fd) {}
  void Use(int fd) { fd_ = fd; }
  int Fd() const { return fd_; }
  std::function<void()> on_first_byte;

  // Reads until `text` has arrived after everything matched so far.
  ::testing::AssertionResult Expect(std::string_view text) {
    const auto until = Clock::now() + kPatience;
    for (;;) {
      std::size_t at = got_.find(text, pos_);
      if (at != std::string::npos) {
        pos_ = at + text.size();
        return ::testing::AssertionSuccess();
      }
      if (!ReadOne(until))
        return ::testing::AssertionFailure() << "waited for \"" << Printable(text) << "\"; "
                                             << (ended_ ? "the line closed" : "nothing more came")
                                             << "; the last bytes were:\n" << Printable(Tail());
    }
  }
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // One key, then its echo. The door drops whatever else waits on the line
  // when it takes a key, so a typist waits for each echo.
  ::testing::AssertionResult Key(char c) {
    pos_ = got_.size();
    Send(std::string_view(&c, 1));
    return Expect(std::string_view(&c, 1));
  }
  ::testing::AssertionResult Type(std::string_view text) {
    for (char c : text)
      if (auto r = Key(c); !r) return r;
    return ::testing::AssertionSuccess();
  }
  // Reads until the door lets go of the line.
  ::testing::AssertionResult ReadToEnd() {
    const auto until = Clock::now() + kPatience;
    while (ReadOne(until)) {
    }
    if (ended_) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the line stayed open; the last bytes were:\n" << Printable(Tail());
  }
  // Bytes from the line that a program of the caller's took off it and
  // never used: they come before anything still on the line.
  void Inject(std::string_view bytes) { got_ += bytes; }
  // Everything from the line so far, and where the last match ended.
  const std::string& Received() const { return got_; }
  std::size_t Position() const { return pos_; }

  static std::string Printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
      if (c == '\n' || (c >= 32 && c < 127)) {
        out += static_cast<char>(c);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
      }
    }
    return out;
  }

 private:
  std::string Tail() const { return got_.substr(got_.size() > 600 ? got_.size() - 600 : 0); }

  bool ReadOne(Clock::time_point until) {
    if (ended_) return false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      char c;
      ssize_t n = ::read(fd_, &c, 1);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        ended_ = true;  // end of file, or EIO once a terminal's other side has closed
        return false;
      }
      if (got_.empty() && on_first_byte) on_first_byte();
      got_ += c;
      return true;
    }
  }

  int fd_ = -1;
  std::string got_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

// Runs a program of the caller's side (rz, sz) on the line and waits for it.
// On a terminal the caller's terminal program stands between the line and
// the program, as it does for a modem: lrzsz on a terminal flushes it as it
// ends and can throw away its own last bytes. The program gets a socket
// whose far end the relay holds, so whatever the program left unread goes
// back to the caller, in order.
inline std::optional<int> RunOnLine(const std::vector<std::string>& argv, const std::string& cwd, Caller& caller,
                                    bool relayed, const std::string& err_path) {
  Spawn s;
  s.argv = argv;
  s.argv[0] = OnPath(argv[0]);
  s.env = {{"PATH", "/usr/bin:/bin"}};
  s.cwd = cwd;
  s.err_path = err_path;
  if (!relayed) {
    s.in = s.out = caller.Fd();
    Process p(s);
    return p.Wait();
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
  const int ours = sv[0], theirs = sv[1], line = caller.Fd();
  s.in = s.out = theirs;
  Process p(s);
  char buf[4096];
  // What is waiting on `from` (a socket is never waited for), onto `to`.
  auto copy = [&](int from, int to) {
    ssize_t n = from == line ? ::read(from, buf, sizeof buf) : ::recv(from, buf, sizeof buf, MSG_DONTWAIT);
    for (ssize_t done = 0; n > 0 && done < n;) {
      ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += w;
    }
    return n > 0;
  };
  const auto until = Clock::now() + kPatience;
  bool line_open = true;
  while (p.Running() && Clock::now() < until) {
    pollfd fds[2] = {{ours, POLLIN, 0}, {line, static_cast<short>(line_open ? POLLIN : 0), 0}};
    if (::poll(fds, 2, 10) <= 0) continue;
    if (fds[0].revents & POLLIN) copy(ours, line);
    if (fds[1].revents & POLLIN) line_open = copy(line, ours);
    else if (fds[1].revents & (POLLHUP | POLLERR)) line_open = false;
  }
  std::optional<int> status = p.Wait(1s);
  while (copy(ours, line)) {
  }
  for (ssize_t n; (n = ::recv(theirs, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
    caller.Inject(std::string_view(buf, static_cast<std::size_t>(n)));
  ::close(ours);
  ::close(theirs);
  return status;
}

// A loopback port nobody listens on just now.
inline int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free port");
  ::close(s);
  return ntohs(a.sin_port);
}

// Whether something listens on 127.0.0.1:port, from the kernel's table, so
// no probe connection is made that the door would take for its caller.
inline bool Listening(int port) {
  std::ifstream table("/proc/net/tcp");
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

inline int ConnectTo(int port) {
  int fd = -1;
  WaitFor([&] {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    ::close(fd);
    fd = -1;
    return false;
  });
  return fd;
}

enum class LineUse { OpenPty, SocatPty, Listen, Telnet, Stdio };

inline std::string LineName(LineUse use) {
  switch (use) {
    case LineUse::OpenPty: return "OpenPty";
    case LineUse::SocatPty: return "SocatPty";
    case LineUse::Listen: return "Listen";
    case LineUse::Telnet: return "Telnet";
    case LineUse::Stdio: return "Stdio";
  }
  return "";
}

inline void PrintTo(LineUse use, std::ostream* os) { *os << LineName(use); }

// The line between the door and its caller, made the way a sysop's system
// would make it, and the caller's end of it.
class CallerLine {
 public:
  CallerLine(LineUse use, const std::string& scratch) : use_(use), scratch_(scratch) {
    switch (use) {
      case LineUse::OpenPty: {
        char name[256] = {};
        if (::openpty(&far_, &held_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        ::fcntl(far_, F_SETFD, FD_CLOEXEC);
        ::fcntl(held_, F_SETFD, FD_CLOEXEC);
        SetRaw(held_);
        setting_ = name;
        break;
      }
      case LineUse::SocatPty: {
        // wait-slave on both sides, or socat would never pass a hang-up on.
        const std::string door = scratch + "/door-tty", caller = scratch + "/caller-tty";
        Spawn s;
        s.argv = {OnPath("socat"), "pty,raw,echo=0,link=" + door + ",wait-slave",
                  "pty,raw,echo=0,link=" + caller + ",wait-slave"};
        s.err_path = scratch + "/socat.err";
        socat_ = std::make_unique<Process>(s);
        if (!WaitFor([&] { return fs::exists(door); })) throw std::runtime_error("socat made no terminal");
        setting_ = door;
        caller_path_ = caller;
        break;
      }
      case LineUse::Listen:
        port_ = FreePort();
        setting_ = "listen:127.0.0.1:" + std::to_string(port_);
        break;
      case LineUse::Telnet:
        port_ = FreePort();
        setting_ = "telnet:127.0.0.1:" + std::to_string(port_);
        break;
      case LineUse::Stdio: {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
        far_ = sv[0];
        door_fd_ = sv[1];
        setting_ = "stdio";
        break;
      }
    }
  }
  ~CallerLine() {
    for (int fd : {far_, held_, door_fd_})
      if (fd >= 0) ::close(fd);
  }
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  LineUse Use() const { return use_; }
  const std::string& Setting() const { return setting_; }
  // The caller's end is a terminal, which its programs reach through the
  // caller's terminal program.
  bool TerminalEnd() const { return use_ == LineUse::OpenPty || use_ == LineUse::SocatPty || use_ == LineUse::Telnet; }

  // What the door is started with for this line.
  void Prepare(Spawn& door) const {
    door.env["FOSSIL_PORT0"] = setting_;
    if (use_ == LineUse::Stdio) door.in = door.out = door_fd_;
  }

  // Once the door runs: the caller comes on line.
  ::testing::AssertionResult Connect(Caller& caller) {
    switch (use_) {
      case LineUse::OpenPty:
        // Held until the door has the terminal open: a master alone on
        // its pair reads as hung up.
        caller.on_first_byte = [this] { CloseFd(held_); };
        break;
      case LineUse::SocatPty:
        if (!WaitFor([&] { return fs::exists(caller_path_); }))
          return ::testing::AssertionFailure() << "the door never opened its terminal";
        far_ = ::open(caller_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        SetRaw(far_);
        break;
      case LineUse::Listen:
        far_ = ConnectTo(port_);
        break;
      case LineUse::Telnet: {
        if (OnPath("telnet").empty()) return ::testing::AssertionFailure() << "no telnet client";
        if (!WaitFor([&] { return Listening(port_); }))
          return ::testing::AssertionFailure() << "the door never listened";
        int slave = -1;
        winsize size{25, 80, 0, 0};
        if (::openpty(&far_, &slave, nullptr, nullptr, &size) != 0) return ::testing::AssertionFailure() << "openpty";
        ::fcntl(far_, F_SETFD, FD_CLOEXEC);
        Spawn s;
        s.argv = {OnPath("telnet"), "-8", "-E", "127.0.0.1", std::to_string(port_)};
        s.env = {{"PATH", "/usr/bin:/bin"}, {"TERM", "dumb"}, {"HOME", scratch_}};
        s.terminal = slave;
        telnet_ = std::make_unique<Process>(s);
        ::close(slave);
        break;
      }
      case LineUse::Stdio:
        CloseFd(door_fd_);
        break;
    }
    if (far_ < 0) return ::testing::AssertionFailure() << "no caller's end";
    caller.Use(far_);
    return ::testing::AssertionSuccess();
  }

  // The far end goes away, each the way its kind does.
  void HangUp() {
    switch (use_) {
      case LineUse::SocatPty:
        socat_->Signal(SIGTERM);
        socat_->Wait();
        break;
      case LineUse::Telnet:
        // The client's terminal goes; the client quits and closes the connection.
        CloseFd(far_);
        if (!telnet_->Wait(10s)) telnet_->Signal(SIGTERM);
        telnet_->Wait();
        break;
      default:
        break;
    }
    CloseFd(far_);
    CloseFd(held_);
  }

 private:
  static void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  LineUse use_;
  std::string scratch_;
  std::string setting_;
  std::string caller_path_;
  int far_ = -1;
  int held_ = -1;
  int door_fd_ = -1;
  int port_ = 0;
  std::unique_ptr<Process> socat_;
  std::unique_ptr<Process> telnet_;
};

// The sample BBS in a fresh folder, as the sysop's first command makes it.
class SampleTree {
 public:
  // With node folders SBBS/NODE1 to SBBS/NODE<nodes> when nodes > 0.
  explicit SampleTree(int nodes = 0) {
    Spawn s;
    s.argv = {Bin("kestrix-sample")};
    if (nodes > 0) s.argv.insert(s.argv.end(), {"--nodes", std::to_string(nodes)});
    s.argv.push_back(Root());
    s.err_path = dir_ / "sample.err";
    Process p(s);
    if (p.Wait() != 0) throw std::runtime_error("kestrix-sample failed: " + ReadFile(dir_ / "sample.err"));
    for (const char* d : {"caller-in", "caller-out", "run"}) dir_.MakeDir(d);
  }

  std::string Root() const { return dir_ / "bbs"; }
  // A host path below the tree.
  std::string operator/(std::string_view rel) const { return Root() + "/" + std::string(rel); }
  std::string Read(std::string_view rel) const { return ReadFile(*this / rel); }
  void Write(std::string_view rel, std::string_view bytes) const { test::WriteFile(*this / rel, bytes); }
  bool Exists(std::string_view rel) const { return fs::exists(*this / rel); }
  const test::TempDir& Scratch() const { return dir_; }

  // The environment of the sysop's set-up: the tree stands for drive C:.
  std::map<std::string, std::string> Env() const {
    return {{"PATH", "/usr/bin:/bin"},
            {"DOS_DRIVE_C", Root()},
            {"SBBS", "C:\\SBBS"},
            {"BIMODEM_UPLOAD_DIR", "C:\\FILES\\UPLOADS"},
            {"BIMODEM_STALL_SECONDS", "20"}};
  }

  // Kestrix started on this tree and line; its screen and messages go to
  // files in the scratch folder.
  std::unique_ptr<Process> StartDoor(const CallerLine& line, const std::vector<std::string>& args = {}) const {
    Spawn s;
    s.argv = {Bin("kestrix")};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.env = Env();
    s.cwd = dir_ / "run";
    s.out_path = dir_ / "door.out";
    s.err_path = dir_ / "door.err";
    line.Prepare(s);
    return std::make_unique<Process>(s);
  }
  // Tolvex run on the tree, as the sysop does after every change of areas.
  std::optional<int> RunTolvex() const {
    Spawn s;
    s.argv = {Bin("tolvex")};
    s.env = Env();
    s.cwd = dir_ / "run";
    Process run(s);
    return run.Wait();
  }
  // The transfer program replaced by one that only leaves `log` as the
  // call's transfer log, as though it had brought what the log says.
  void LeaveTransferLog(const std::string& log) const {
    const std::string prepared = dir_ / "prepared.icl";
    test::WriteFile(prepared, log);
    const std::string program = *this / "SBBS/BIMODEM";
    fs::remove(program);
    Write("SBBS/BIMODEM", "#!/bin/sh\nexec cp '" + prepared + "' '" + (*this / "SBBS/KESTRIX.ICL") + "'\n");
    fs::permissions(program, fs::perms(0755));
  }
  std::string DoorScreen() const { return ReadFile(dir_ / "door.out"); }
  std::string DoorErrors() const { return ReadFile(dir_ / "door.err"); }

  // The text entries of SYSTEM.LOG, each checked for its date and time.
  std::vector<std::string> LogEntries() const {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto digits = [](const std::string& s, std::size_t at, std::size_t n) {
      for (std::size_t i = at; i < at + n; ++i)
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
      return true;
    };
    std::vector<std::string> entries;
    std::string log = Read("SBBS/SYSTEM.LOG");
    for (std::size_t start = 0; start < log.size();) {
      std::size_t end = log.find("\r\n", start);
      if (end == std::string::npos) {
        ADD_FAILURE() << "SYSTEM.LOG ends without CR LF";
        break;
      }
      const std::string line = log.substr(start, end - start);
      bool month = false;
      for (const char* m : months) month = month || line.compare(3, 3, m) == 0;
      const bool dated = line.size() >= 17 && digits(line, 0, 2) && line[2] == '-' && month && line[6] == '-' &&
                         digits(line, 7, 2) && line[9] == ' ' && digits(line, 10, 2) && line[12] == ':' &&
                         digits(line, 13, 2) && line.compare(15, 2, "  ") == 0;
      EXPECT_TRUE(dated) << "not a dated entry: " << line;
      entries.push_back(line.size() >= 17 ? line.substr(17) : line);
      start = end + 2;
    }
    return entries;
  }

 private:
  test::TempDir dir_;
};

// A call on each kind of line whose transfer program brings two uploads
// without descriptions, so the door asks the caller for both.
class TwoUploadsToDescribe : public testing::TestWithParam<LineUse> {
 protected:
  void SetUp() override {
    if (GetParam() == LineUse::Telnet && OnPath("telnet").empty()) GTEST_SKIP() << "no telnet client here";
    line_ = std::make_unique<CallerLine>(GetParam(), tree_.Scratch().Str());
    tree_.LeaveTransferLog(test::LogRecord('R', "C:\\FILES\\UPLOADS\\ONE.ZIP", ' ', "     ", 100, 0, 2048) +
                           test::LogRecord('R', "C:\\FILES\\UPLOADS\\TWO.ZIP", ' ', "     ", 100, 0, 1024));
  }

  void TearDown() override {
    if (HasFailure())
      std::cerr << "door's errors:\n" << tree_.DoorErrors() << "\nthe caller received:\n"
                << Caller::Printable(caller_.Received()) << "\n";
  }

  SampleTree tree_;
  std::unique_ptr<CallerLine> line_;
  Caller caller_;
};

// What bimodem says of a run where the kernel cannot confine sz and rz;
// nothing where it can.
inline std::optional<std::string> UnconfinedNote() {
  const LandlockSupport kernel = ProbeLandlock();
  if (kernel.abi > 0) return std::nullopt;
  return "bimodem: sz and rz run unconfined: " + kernel.why_not;
}

// The door's SYSTEM.LOG entries around one run of bimodem, and that note
// between them.
inline std::vector<std::string> BimodemEntries(const std::string& user) {
  std::vector<std::string> entries = {"Kestrix: " + user + " entered BiModem"};
  if (const auto note = UnconfinedNote()) entries.push_back(*note);
  entries.push_back("Kestrix: User returned from BiModem");
  return entries;
}

// The Date column of the report for a file: its modification day.
inline std::string ReportDate(const std::string& host_path) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct stat st {};
  ::stat(host_path.c_str(), &st);
  std::tm tm{};
  ::localtime_r(&st.st_mtime, &tm);
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%s-%02d", tm.tm_mday, months[tm.tm_mon], tm.tm_year % 100);
  return text;
}

}  // namespace kx::e2e
