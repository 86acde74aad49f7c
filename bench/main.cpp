// kestrix-bench [NAME...]: runs the benchmarks (all, or those named: idle,
// nodes, latency, output, log, startup, transfer, telnet) and prints each figure beside its
// baseline. The baselines that are programs of their own run as
// kestrix-bench tight-poll and kestrix-bench list-baseline.
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "bench/benchmarks.h"
#include "bench/harness.h"

int main(int argc, char** argv) {
  using namespace kxb;
  std::vector<std::string> args(argv + 1, argv + argc);
  // The two baselines branch off before the scratch directory is cleared below; a child that got
  // that far could delete the files its parent is measuring with.
  if (!args.empty() && args[0] == "tight-poll") return TightPollMain({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "list-baseline") return ListBaselineMain({args.begin() + 1, args.end()});

  // Taken from the running program and not the working directory, since the helper programs are
  // started from the same place.
  const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  const char* scratch = std::getenv("BENCH_SCRATCH_DIR");
  // An empty variable counts as unset. The directory is deleted whole before and after the run, so
  // it must hold nothing worth keeping.
  SetPlaces({bin.string(), scratch && *scratch ? scratch : (bin.parent_path() / "bench-scratch").string()});
  std::filesystem::remove_all(Where().scratch);
  std::filesystem::create_directories(Where().scratch);

  const std::vector<std::pair<std::string, std::function<void(Report&)>>> all = {
      {"idle", IdleBench},         {"nodes", NodesBench},     {"latency", LatencyBench}, {"output", OutputBench},
      {"log", LogBench},           {"startup", StartupBench}, {"transfer", TransferBench},
      {"telnet", TelnetBench},
  };
  std::vector<std::string> chosen = args;
  if (chosen.empty())
    for (const auto& [name, run] : all) chosen.push_back(name);

  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // Counts the cores this process may run on, which can be fewer than the machine has.
  sched_getaffinity(0, sizeof cpus, &cpus);
  std::printf("kestrix-bench on %d cores\n\n", CPU_COUNT(&cpus));
  Report report;
  for (const auto& name : chosen) {
    auto it = std::find_if(all.begin(), all.end(), [&](const auto& b) { return b.first == name; });
    // Names are looked up as their turn comes, so a misspelt second name shows only after the
    // first benchmark has run.
    if (it == all.end()) Fail("no benchmark named " + name);
    const auto start = Clock::now();
    it->second(report);
    // Goes to stderr to stay out of a report redirected from stdout.
    std::fprintf(stderr, "(%s took %.1f s)\n", name.c_str(), SecondsBetween(start, Clock::now()));
  }
  report.PrintAll();
  std::filesystem::remove_all(Where().scratch);
  return 0;
}
