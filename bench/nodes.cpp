// Many nodes on one machine: N doors idle at the menu beside N blocking
// echo servers on N lines; then the callers pressing keys every 100 ms, in
// three windows of the same work on both sides:
//   - a key the menu ignores, against the echo server's one byte back;
//   - a key echoed at the request prompt, against the same;
//   - a key that shows the help text, against a server that sends, for
//     each byte it reads, the very bytes the door sends for that key (the
//     menu, the help text and the key prompt), read from a file as cat
//     would.
// Start-up beside the N doors is the median of several starts, each to the
// menu and out again, against the median of as many starts alone.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include "bench/benchmarks.h"
#include "bench/harness.h"

namespace kxb {

namespace {

constexpr double kIdleWindowSeconds = 10;
constexpr double kKeyWindowSeconds = 5;
constexpr int kKeyIntervalMs = 100;
constexpr int kStartRounds = 7;
const int kCounts[] = {1, 10, 50, 100};

struct Node {
  std::unique_ptr<CallerLine> line;
  pid_t pid = -1;
};

// How many descriptors the process has open.
long OpenDescriptors(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) Fail("cannot list " + dir);
  long n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

double TotalCpu(const std::vector<Node>& nodes) {
  double sum = 0;
  for (const auto& n : nodes) sum += CpuSeconds(n.pid);
  return sum;
}

// Reads whatever has arrived on every caller's end, waiting up to `ms`.
void DrainAll(const std::vector<Node>& nodes, int ms) {
  std::vector<pollfd> fds;
  for (const auto& n : nodes) fds.push_back({n.line->CallerFd(), POLLIN, 0});
  if (poll(fds.data(), fds.size(), ms) <= 0) return;
  char buf[65536];
  for (const auto& f : fds)
    if (f.revents & POLLIN) [[maybe_unused]] auto r = read(f.fd, buf, sizeof buf);
}

void SendToAll(const std::vector<Node>& nodes, char key) {
  for (const auto& n : nodes)
    if (write(n.line->CallerFd(), &key, 1) != 1) Fail("a caller's key was not taken");
}

// CPU over a window for both sets; with `door_key` (echo servers:
// `echo_key`), every caller presses it every 100 ms, and `keys` counts the
// presses on one side.
struct WindowCpu {
  double door = 0;  // seconds of CPU, all doors together
  double echo = 0;
  double wall = 0;
  long keys = 0;
};
WindowCpu Window(const std::vector<Node>& doors, const std::vector<Node>& echoes, double seconds,
                 const std::function<char(long)>& door_key = {}, char echo_key = 0) {
  const double door_start = TotalCpu(doors), echo_start = TotalCpu(echoes);
  const auto start = Clock::now();
  WindowCpu w;
  auto next = start;
  while (SecondsBetween(start, Clock::now()) < seconds) {
    if (door_key && Clock::now() >= next) {
      SendToAll(doors, door_key(w.keys));
      SendToAll(echoes, echo_key);
      w.keys += static_cast<long>(doors.size());
      next += std::chrono::milliseconds(kKeyIntervalMs);
    }
    DrainAll(doors, 5);
    DrainAll(echoes, 0);
  }
  // The answers to the last keys belong to the window.
  if (door_key)
    for (int i = 0; i < 20; ++i) {
      DrainAll(doors, 5);
      DrainAll(echoes, 0);
    }
  w.wall = SecondsBetween(start, Clock::now());
  w.door = TotalCpu(doors) - door_start;
  w.echo = TotalCpu(echoes) - echo_start;
  return w;
}

std::vector<double> Scaled(std::vector<double> values, double factor) {
  for (double& v : values) v *= factor;
  return values;
}

void Stop(std::vector<Node>& nodes) {
  for (auto& n : nodes) kill(n.pid, SIGKILL);
  for (auto& n : nodes) WaitFor(n.pid);
  nodes.clear();
}

// One door started on `tree`, timed to its menu prompt, and out again.
double TimedStart(const Tree& tree) {
  CallerLine line(LineKind::Socket);
  Caller caller(line.CallerFd());
  const auto t0 = Clock::now();
  const pid_t pid = StartKestrix(tree, line);
  caller.Until(kMenuPrompt);
  const double seconds = SecondsBetween(t0, Clock::now());
  caller.Send("4");
  if (Ended e = caller.UntilExit(pid); e.status != 0) Fail("kestrix ended with status " + std::to_string(e.status));
  return seconds;
}

std::vector<double> TimedStarts(const Tree& tree) {
  // The trees just written must not make the disk the figure: start-up
  // truncates and rewrites files whose pages may still be on their way.
  sync();
  std::vector<double> out;
  for (int i = 0; i < kStartRounds; ++i) out.push_back(TimedStart(tree));
  return out;
}

Node StartEcho(const std::vector<std::string>& extra = {}) {
  Node n;
  n.line = std::make_unique<CallerLine>(LineKind::Socket);
  Spawn spawn;
  spawn.argv = {Where().bin + "/bench-echo", n.line->Setting()};
  spawn.argv.insert(spawn.argv.end(), extra.begin(), extra.end());
  spawn.keep = n.line->KeepFds();
  n.pid = Start(spawn);
  n.line->HandedOver();
  Caller(n.line->CallerFd()).Until("!");
  return n;
}

// What a door sends for one "2" pressed at the help's key prompt: the menu
// again, the help text and the prompt.
std::string OneHelpShowing(const Tree& tree) {
  CallerLine line(LineKind::Socket);
  const pid_t pid = StartKestrix(tree, line);
  Caller caller(line.CallerFd());
  caller.Until(kMenuPrompt);
  caller.Send("2");
  caller.Until(kAnyKey);
  caller.Drain(100);
  caller.Send("2");
  std::string bytes = caller.Through(kAnyKey);
  caller.Drain(100);
  kill(pid, SIGKILL);
  WaitFor(pid);
  return bytes;
}

}  // namespace

void NodesBench(Report& report) {
  const Tree probe = MakeTree("nodes-probe");
  const std::vector<double> alone = TimedStarts(probe);
  const std::string showing_file = Where().scratch + "/nodes-help-showing";
  WriteFile(showing_file, OneHelpShowing(probe));

  for (int count : kCounts) {
    const std::string tag = std::to_string(count) + (count == 1 ? " node" : " nodes");
    std::vector<Node> doors(static_cast<std::size_t>(count)), echoes;
    for (int i = 0; i < count; ++i) {
      Tree tree = MakeTree("nodes-" + std::to_string(count) + "-" + std::to_string(i));
      doors[i].line = std::make_unique<CallerLine>(LineKind::Socket);
      doors[i].pid = StartKestrix(tree, *doors[i].line);
      Caller(doors[i].line->CallerFd()).Until(kMenuPrompt);
      echoes.push_back(StartEcho());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    double rss_kb = 0, echo_rss_kb = 0, threads = 0, fds = 0, echo_fds = 0;
    for (int i = 0; i < count; ++i) {
      rss_kb += static_cast<double>(StatusField(doors[i].pid, "VmRSS:")) / count;
      echo_rss_kb += static_cast<double>(StatusField(echoes[i].pid, "VmRSS:")) / count;
      threads += static_cast<double>(StatusField(doors[i].pid, "Threads:")) / count;
      fds += static_cast<double>(OpenDescriptors(doors[i].pid)) / count;
      echo_fds += static_cast<double>(OpenDescriptors(echoes[i].pid)) / count;
    }

    const WindowCpu idle = Window(doors, echoes, kIdleWindowSeconds);
    const double door_idle = idle.door * 10 / idle.wall, echo_idle = idle.echo * 10 / idle.wall;
    const bool hundred = count == 100;
    report.Add({"idle CPU per 10 s, " + tag + " together", Unit::Seconds, door_idle, echo_idle,
                hundred ? "< 0.1 s (1% of a core)" : "", hundred ? std::optional<bool>(door_idle < 0.1)
                                                                : std::nullopt});
    report.Add({"RSS per door, " + tag + ", " + std::to_string(std::lround(threads)) + " thread(s) each",
                Unit::Kilobytes, rss_kb, echo_rss_kb, "< 4 MB", rss_kb < 4096});
    report.Add({"descriptors per door at the menu, " + tag, Unit::Count, fds, echo_fds, "", std::nullopt});

    const std::vector<double> beside = TimedStarts(probe);
    report.Add({"start-up to the menu beside " + tag + " (baseline: alone)", Unit::Milliseconds,
                Median(beside) * 1000, Median(alone) * 1000, "< 2x", Median(beside) < 2 * Median(alone),
                SpreadOf(Scaled(beside, 1000)), SpreadOf(Scaled(alone, 1000))});

    auto per_key = [&](const char* what, const WindowCpu& w) {
      const double keys = static_cast<double>(std::max(w.keys, 1L));
      const double door = w.door * 1e6 / keys, echo = w.echo * 1e6 / keys;
      report.Add({std::string("CPU per key, ") + what + ", " + tag, Unit::Microseconds, door, echo, "< 2x",
                  door < 2 * echo});
    };
    // A key the menu takes for no choice: the door wakes, reads and sleeps again.
    per_key("one the menu ignores", Window(doors, echoes, kKeyWindowSeconds, [](long) { return '9'; }, 'x'));

    // Letters and backspaces in turn at the request prompt, each echoed.
    for (const auto& d : doors) {
      Caller caller(d.line->CallerFd());
      caller.Send("3");
      caller.Until("\x10 ");
    }
    DrainAll(doors, 100);
    per_key("one echoed", Window(
                              doors, echoes, kKeyWindowSeconds,
                              [count](long sent) { return (sent / count) % 2 == 0 ? 'A' : '\b'; }, 'x'));
    for (const auto& d : doors) {
      // A backspace first, for a name left with one letter in it.
      Caller caller(d.line->CallerFd());
      caller.Send("\b\r");
      caller.Until(kMenuPrompt);
    }

    // The help text for every key, against a server that sends the same bytes.
    Stop(echoes);
    for (int i = 0; i < count; ++i) echoes.push_back(StartEcho({showing_file}));
    for (const auto& d : doors) {
      Caller caller(d.line->CallerFd());
      caller.Send("2");
      caller.Until(kAnyKey);
    }
    DrainAll(doors, 100);
    per_key("the help text shown", Window(doors, echoes, kKeyWindowSeconds, [](long) { return '2'; }, 'x'));
    Stop(doors);
    Stop(echoes);
  }
}

}  // namespace kxb
