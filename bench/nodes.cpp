// Many nodes on one machine: N doors idle at the menu, then each caller
// pressing a key every 100 ms, beside N blocking echo servers on N lines.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <thread>

#include "bench/benchmarks.h"
#include "bench/harness.h"

namespace kxb {

namespace {

constexpr double kWindowSeconds = 10;
constexpr int kKeyIntervalMs = 100;
const int kCounts[] = {1, 10, 50, 100};

struct Node {
  std::unique_ptr<CallerLine> line;
  pid_t pid = -1;
};

// A figure of /proc/PID/status such as "VmRSS:" or "Threads:".
long StatusField(pid_t pid, const std::string& field) {
  const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const auto at = text.find("\n" + field);
  if (at == std::string::npos) Fail("no " + field + " for process " + std::to_string(pid));
  return std::stol(text.substr(at + 1 + field.size()));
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

// CPU over the window for both sets, scaled to exactly kWindowSeconds;
// with `keys`, every caller presses "2" every 100 ms and `sent` counts them.
void Window(const std::vector<Node>& doors, const std::vector<Node>& echoes, bool keys, double& door_cpu,
            double& echo_cpu, long& sent) {
  const double door_start = TotalCpu(doors), echo_start = TotalCpu(echoes);
  const auto start = Clock::now();
  sent = 0;
  auto next = start;
  while (SecondsBetween(start, Clock::now()) < kWindowSeconds) {
    if (keys && Clock::now() >= next) {
      for (const auto* set : {&doors, &echoes})
        for (const auto& n : *set)
          if (write(n.line->CallerFd(), "2", 1) == 1 && set == &doors) ++sent;
      next += std::chrono::milliseconds(kKeyIntervalMs);
    }
    DrainAll(doors, 5);
    DrainAll(echoes, 0);
  }
  const double wall = SecondsBetween(start, Clock::now());
  door_cpu = (TotalCpu(doors) - door_start) * kWindowSeconds / wall;
  echo_cpu = (TotalCpu(echoes) - echo_start) * kWindowSeconds / wall;
}

void Stop(std::vector<Node>& nodes) {
  for (auto& n : nodes) kill(n.pid, SIGKILL);
  for (auto& n : nodes) WaitFor(n.pid);
  nodes.clear();
}

}  // namespace

void NodesBench(Report& report) {
  double alone_start = 0;
  for (int count : kCounts) {
    const std::string tag = std::to_string(count) + (count == 1 ? " node" : " nodes");
    std::vector<Node> doors(static_cast<std::size_t>(count)), echoes(static_cast<std::size_t>(count));
    // All but the last door first; the last one's start is timed under their load.
    double start_s = 0;
    for (int i = 0; i < count; ++i) {
      Tree tree = MakeTree("nodes-" + std::to_string(count) + "-" + std::to_string(i));
      doors[i].line = std::make_unique<CallerLine>(LineKind::Socket);
      const auto t0 = Clock::now();
      doors[i].pid = StartKestrix(tree, *doors[i].line);
      Caller(doors[i].line->CallerFd()).Until(kMenuPrompt);
      if (i == count - 1) start_s = SecondsBetween(t0, Clock::now());

      echoes[i].line = std::make_unique<CallerLine>(LineKind::Socket);
      Spawn spawn;
      spawn.argv = {Where().bin + "/bench-echo", echoes[i].line->Setting()};
      spawn.keep = echoes[i].line->KeepFds();
      echoes[i].pid = Start(spawn);
      echoes[i].line->HandedOver();
      Caller(echoes[i].line->CallerFd()).Until("!");
    }
    if (count == 1) alone_start = start_s;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    double rss_kb = 0, echo_rss_kb = 0, threads = 0;
    for (int i = 0; i < count; ++i) {
      rss_kb += static_cast<double>(StatusField(doors[i].pid, "VmRSS:")) / count;
      echo_rss_kb += static_cast<double>(StatusField(echoes[i].pid, "VmRSS:")) / count;
      threads += static_cast<double>(StatusField(doors[i].pid, "Threads:")) / count;
    }

    double door_cpu = 0, echo_cpu = 0;
    long sent = 0;
    Window(doors, echoes, false, door_cpu, echo_cpu, sent);
    report.Add({"idle CPU per 10 s, " + tag + " together", Unit::Seconds, door_cpu, echo_cpu,
                count == 100 ? "< 0.1 s (1% of a core)" : "", count == 100 ? std::optional<bool>(door_cpu < 0.1)
                                                                          : std::nullopt});
    report.Add({"RSS per door, " + tag + ", " + std::to_string(std::lround(threads)) + " thread(s) each",
                Unit::Kilobytes, rss_kb, echo_rss_kb, "< 4 MB", rss_kb < 4096});
    report.Add({"start-up to the menu, " + tag + " (baseline: alone)", Unit::Seconds, start_s, alone_start, "< 2x",
                start_s < 2 * alone_start});

    Window(doors, echoes, true, door_cpu, echo_cpu, sent);
    const double per_key = sent > 0 ? door_cpu / static_cast<double>(sent) : 0;
    const double echo_per_key = sent > 0 ? echo_cpu / static_cast<double>(sent) : 0;
    report.Add({"CPU per key every 100 ms, " + tag, Unit::Microseconds, per_key * 1e6, echo_per_key * 1e6, "< 2x",
                per_key < 2 * echo_per_key});
    Stop(doors);
    Stop(echoes);
  }
}

}  // namespace kxb
