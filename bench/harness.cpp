/*
 * Runs programs on one end of a line and plays the caller on the other. A CallerLine makes both
 * ends, Start forks the program with just the descriptors it may keep, and HandedOver then drops
 * our copy of a socket's far end. Caller collects what arrives in one buffer, which its waits
 * search and consume, and UntilExit reaps the program while still reading. SetPlaces has to run
 * first, because trees, scratch folders and program paths are built from it. Fail ends the whole
 * run.
 */
#include "bench/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kxb {

namespace fs = std::filesystem;

namespace {

// Both paths are empty until SetPlaces has run.
Places g_places;

// Reads errno when called, so it has to follow the failed call directly.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

Clock::time_point After(double seconds) {
  // The cast turns fractional seconds into the clock's whole ticks, as adding a double duration
  // would give another time_point type.
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) Fail(Errno("tcgetattr"));
  // Raw mode stops echo, line editing and CR/LF translation; with echo on, the caller would read
  // its own keys back.
  cfmakeraw(&t);
  if (tcsetattr(fd, TCSANOW, &t) != 0) Fail(Errno("tcsetattr"));
}

}  // namespace

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "kestrix-bench: %s\n", what.c_str());
  // std::exit does not unwind the stack, so destructors of locals are skipped and any cleanup,
  // such as the kill in UntilExit, has to come before Fail.
  std::exit(1);
}

const Places& Where() { return g_places; }
void SetPlaces(Places places) { g_places = std::move(places); }

const char* KindName(LineKind kind) { return kind == LineKind::Socket ? "socket" : "pty"; }

CallerLine::CallerLine(LineKind kind) : kind_(kind) {
  if (kind == LineKind::Socket) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) Fail(Errno("socketpair"));
    caller_ = sv[0];
    far_ = sv[1];
    // The program finds its end by this number, so the descriptor must keep it across Start.
    setting_ = "fd:" + std::to_string(far_);
    return;
  }
  caller_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (caller_ < 0 || grantpt(caller_) != 0 || unlockpt(caller_) != 0) Fail(Errno("posix_openpt"));
  char name[128];
  if (ptsname_r(caller_, name, sizeof name) != 0) Fail(Errno("ptsname"));
  slave_path_ = setting_ = name;
  // Held open for the life of the line, so the master never reads EIO
  // between one program closing the slave and the next opening it.
  far_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (far_ < 0) Fail(Errno("open " + slave_path_));
  MakeRaw(far_);
}

CallerLine::~CallerLine() {
  CloseCaller();
  if (far_ >= 0) close(far_);
}

std::vector<int> CallerLine::KeepFds() const {
  // A pty needs none, as the program opens the slave by its path.
  if (kind_ == LineKind::Socket && far_ >= 0) return {far_};
  return {};
}

int CallerLine::OpenProgramEnd() {
  if (kind_ == LineKind::Socket) return far_;
  int fd = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) Fail(Errno("open " + slave_path_));
  // Terminal settings belong to the pty and not to the descriptor, so this also resets what an
  // earlier program on the line changed.
  MakeRaw(fd);
  return fd;
}

// Call it after Start. While our copy of the socket's far end is open, the caller gets no end of
// file when the program exits. A pty keeps its slave, so there the exit shows through UntilExit
// instead.
void CallerLine::HandedOver() {
  if (kind_ == LineKind::Socket && far_ >= 0) {
    close(far_);
    far_ = -1;
  }
}

void CallerLine::CloseCaller() {
  if (caller_ >= 0) close(caller_);
  caller_ = -1;
}

pid_t Start(const Spawn& spawn) {
  // Both arrays are filled before the fork, because allocating in the child could hang on a lock
  // another thread held. They point into spawn's strings, and argv[0] is used as a path without a
  // PATH search.
  std::vector<char*> argv, envp;
  for (const auto& a : spawn.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : spawn.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) Fail(Errno("fork"));
  // The parent does not learn here whether the program started; a failed setup shows later as
  // status 126, a failed execve as 127.
  if (pid > 0) return pid;
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  int in = spawn.in >= 0 ? spawn.in : null_fd;
  int out = spawn.out >= 0 ? spawn.out : null_fd;
  int err = spawn.err >= 0 ? spawn.err : null_fd;
  // Out of the way of 0, 1 and 2 first, so no dup2 overwrites a source.
  in = fcntl(in, F_DUPFD_CLOEXEC, 10);
  out = fcntl(out, F_DUPFD_CLOEXEC, 10);
  err = fcntl(err, F_DUPFD_CLOEXEC, 10);
  // dup2 clears close-on-exec on 0, 1 and 2. The child leaves by _exit, so it does not flush stdio
  // buffers copied from the parent.
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
  // Nothing of the harness goes with the program (descriptors a library or
  // another thread opened without close-on-exec included) but what it keeps.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) _exit(126);
  // Has to follow close_range, which would otherwise mark these again. Kept descriptors must be
  // above 2, or the dup2 calls have already replaced them.
  for (int fd : spawn.keep) fcntl(fd, F_SETFD, 0);
  if (!spawn.cwd.empty() && chdir(spawn.cwd.c_str()) != 0) _exit(126);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

Ended WaitFor(pid_t pid) {
  Ended ended;
  int status = 0;
  while (wait4(pid, &status, 0, &ended.usage) < 0) {
    if (errno != EINTR) Fail(Errno("wait4"));
  }
  // Without WUNTRACED, only an exit or a death by signal gets here; SIGKILL gives 128 + 9 = 137.
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ended;
}

double CpuSeconds(pid_t pid) {
  // The scheduler's own count (nanoseconds on a CPU) per thread; the tick
  // counts of /proc/PID/stat are too coarse for a door that mostly sleeps.
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  DIR* dir = opendir(tasks.c_str());
  if (!dir) Fail(Errno("opendir " + tasks));
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
    unsigned long long ns = 0;
    // The first number is the time on a CPU. A thread that ended since readdir cannot be read and
    // adds nothing.
    if (in >> ns) total += static_cast<double>(ns) / 1e9;
  }
  closedir(dir);
  return total;
}

long StatusField(pid_t pid, const std::string& field) {
  const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/status");
  // The newline ties the match to the start of a line, so the file's first line cannot be found
  // this way.
  const auto at = text.find("\n" + field);
  if (at == std::string::npos) Fail("no " + field + " for process " + std::to_string(pid));
  // stol skips the blanks after the name and stops at the unit: "VmRSS:  5120 kB" gives 5120.
  return std::stol(text.substr(at + 1 + field.size()));
}

void Caller::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      // The wait is cut into 100 ms slices and write is tried again after each; there is no
      // overall time limit.
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) Fail(Errno("write to the line"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// True means "keep going", even when an interrupted call brought no bytes. False means a timeout
// or an ended line, which closed_ tells apart. Bytes and closed_ never come from the same call, so
// a wait has already searched the buffer when FailIfClosed runs.
bool Caller::ReadSome(int timeout_ms) {
  if (closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r < 0 && errno == EINTR) return true;
  if (r <= 0) return false;
  char buf[65536];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  if (!any_since_mark_) {
    any_since_mark_ = true;
    first_at_ = Clock::now();
  }
  seen_.append(buf, static_cast<std::size_t>(n));
  total_ += static_cast<std::size_t>(n);
  return true;
}

void Caller::FailIfClosed(std::string_view waiting_for) const {
  if (!closed_) return;
  std::string tail = seen_.substr(seen_.size() > 300 ? seen_.size() - 300 : 0);
  Fail("the line ended while waiting for " + std::string(waiting_for) + "; last bytes: " + tail);
}

void Caller::Until(std::string_view text, double timeout_s) {
  const auto deadline = After(timeout_s);
  for (;;) {
    std::size_t at = seen_.find(text);
    if (at != std::string::npos) {
      seen_.erase(0, at + text.size());
      return;
    }
    // Only the tail can still begin a match; the rest need not be kept.
    if (seen_.size() >= text.size()) seen_.erase(0, seen_.size() - text.size() + 1);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) Fail("waited in vain for \"" + std::string(text) + "\"");
    // The remaining time is worked out anew on each pass, so trickling bytes or interruptions do
    // not extend the deadline.
    ReadSome(static_cast<int>(std::min<long long>(left, 1000)));
    FailIfClosed(text);
  }
}

// Unlike Until, it keeps everything unmatched in the buffer, since those bytes are part of the
// result.
std::string Caller::Through(std::string_view text, double timeout_s) {
  const auto deadline = After(timeout_s);
  for (;;) {
    if (std::size_t at = seen_.find(text); at != std::string::npos) {
      std::string through = seen_.substr(0, at + text.size());
      seen_.erase(0, at + text.size());
      return through;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) Fail("waited in vain for \"" + std::string(text) + "\"");
    ReadSome(static_cast<int>(std::min<long long>(left, 1000)));
    FailIfClosed(text);
  }
}

// Each arrival restarts the quiet time. An ended line just stops the loop, and the count kept for
// Received stays as it is.
void Caller::Drain(int quiet_ms) {
  while (ReadSome(quiet_ms)) {
  }
  seen_.clear();
}

char Caller::OneByte(double timeout_s) {
  const auto deadline = After(timeout_s);
  while (seen_.empty()) {
    if (Clock::now() >= deadline) Fail("no byte came back");
    // One read may bring many bytes; the rest stay in seen_ for the next call.
    ReadSome(100);
    FailIfClosed("one byte");
  }
  char c = seen_.front();
  seen_.erase(0, 1);
  return c;
}

void Caller::UntilCount(std::size_t count, double timeout_s) {
  const auto deadline = After(timeout_s);
  while (total_ < count) {
    if (Clock::now() >= deadline)
      Fail(std::to_string(total_) + " bytes came of the " + std::to_string(count) + " expected");
    ReadSome(100);
    FailIfClosed("the rest of the bytes");
    // What came beyond the count stays to be waited for.
    seen_.erase(0, seen_.size() - std::min(seen_.size(), total_ > count ? total_ - count : 0));
  }
}

Ended Caller::UntilExit(pid_t pid, double timeout_s) {
  const auto deadline = After(timeout_s);
  for (;;) {
    Ended ended;
    int status = 0;
    // WNOHANG returns 0 while the program runs, so reading goes on and a program blocked on its
    // output can finish.
    pid_t r = wait4(pid, &status, WNOHANG, &ended.usage);
    if (r < 0 && errno != EINTR) Fail(Errno("wait4"));
    if (r == pid) {
      ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return ended;
    }
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      Fail("a program did not end");
    }
    // On an ended line ReadSome returns at once; the sleep keeps this loop from spinning until the
    // exit.
    if (!ReadSome(20)) usleep(5000);
    if (seen_.size() > 4096) seen_.erase(0, seen_.size() - 4096);
  }
}

void Caller::Mark() {
  // Bytes that came with the last wait's text and were not waited past
  // count as received now.
  total_ = seen_.size();
  // With an empty buffer first_at_ keeps its old value until the next read, so FirstByteAt counts
  // only once Received is above 0.
  any_since_mark_ = !seen_.empty();
  if (any_since_mark_) first_at_ = Clock::now();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + path);
}

// A file that cannot be opened gives an empty string. Reading to the end, not by size, suits /proc
// files, which report size 0.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void MakeScript(const std::string& path, const std::string& text) {
  std::error_code ec;
  // Removing first makes a new file, so a link at this path is replaced and its target is not
  // written through.
  fs::remove(path, ec);
  WriteFile(path, text);
  if (chmod(path.c_str(), 0755) != 0) Fail(Errno("chmod " + path));
}

std::string FreshDir(const std::string& name) {
  const std::string dir = Where().scratch + "/" + name;
  // The name must not be empty, or scratch itself is cleared. Errors here throw instead of calling
  // Fail.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<std::string> Tree::Env(const std::string& line_setting) const {
  const char* path = std::getenv("PATH");
  // The program gets these variables and nothing else from our environment. C:\SBBS and Sbbs()
  // name the same folder, as drive C: is the tree's root.
  return {"SBBS=C:\\SBBS", "DOS_DRIVE_C=" + root, "FOSSIL_PORT0=" + line_setting, "KESTRIX_VIEW=raw",
          std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
}

Tree MakeTree(const std::string& name) {
  Tree tree{Where().scratch + "/" + name};
  fs::remove_all(tree.root);
  Spawn s;
  s.argv = {Where().bin + "/kestrix-sample", tree.root};
  s.env = {"PATH=/usr/bin:/bin"};
  if (Ended e = WaitFor(Start(s)); e.status != 0) Fail("kestrix-sample failed for " + tree.root);
  return tree;
}

namespace {

pid_t StartKestrixWith(const Tree& tree, const std::string& setting, const std::vector<int>& keep,
                       const std::vector<std::string>& args) {
  Spawn s;
  // A profiler or tracer to run the door under: its path and arguments,
  // separated by blanks.
  if (const char* wrap = std::getenv("BENCH_WRAP"); wrap && *wrap) {
    std::istringstream words(wrap);
    // The first word has to be a full path, and the returned pid is then the wrapper's, which
    // CpuSeconds and StatusField will measure.
    for (std::string w; words >> w;) s.argv.push_back(w);
  }
  s.argv.push_back(Where().bin + "/kestrix");
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.env = tree.Env(setting);
  s.cwd = tree.root;
  const std::string err_path = tree.root + "/kestrix.err";
  // Appending keeps the messages of earlier starts on the same tree.
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (err < 0) Fail(Errno("open " + err_path));
  s.err = err;
  s.keep = keep;
  pid_t pid = Start(s);
  close(err);
  return pid;
}

}  // namespace

pid_t StartKestrix(const Tree& tree, CallerLine& line, const std::vector<std::string>& args) {
  const pid_t pid = StartKestrixWith(tree, line.Setting(), line.KeepFds(), args);
  // Only after the start, as KeepFds returns nothing once the far end is closed.
  line.HandedOver();
  return pid;
}

pid_t StartKestrix(const Tree& tree, const std::string& setting, const std::vector<int>& keep) {
  return StartKestrixWith(tree, setting, keep, {});
}

std::string Which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // For "a:b" start goes 0, 2, 4 and the loop ends past size 3; the first match wins.
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  Fail(name + " is not on PATH");
}

double Median(std::vector<double> values) { return Percentile(std::move(values), 50); }

double Percentile(std::vector<double> values, double p) {
  // Also keeps clamp from getting an upper bound of 0 below its lower bound of 1.
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank.
  std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  // The result is a value of the sample, never a mean: the median of 1, 2, 3, 10 has rank 2 and is
  // 2. For p = 0 the clamp lifts rank 0 to 1.
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

unsigned long long Rng::Next() {
  // splitmix64
  unsigned long long z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace kxb
