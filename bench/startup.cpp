// Start-up with an FLSEARCH.BBS of 5,000 areas: from starting the door to
// its menu prompt on the line, beside cat of the files start-up reads.
#include "bench/bbs_files.h"
#include "bench/benchmarks.h"
#include "bench/harness.h"

namespace kxb {

namespace {

constexpr int kAreas = 5000;
constexpr int kRounds = 7;

}  // namespace

void StartupBench(Report& report) {
  Tree tree = MakeTree("startup");
  WriteFile(tree.Sbbs() + "/FLSEARCH.BBS", AreaList(kAreas));

  std::vector<double> door;
  for (int round = 0; round < kRounds; ++round) {
    CallerLine line(LineKind::Socket);
    Caller caller(line.CallerFd());
    const auto start = Clock::now();
    pid_t pid = StartKestrix(tree, line);
    caller.Until(kMenuPrompt);
    door.push_back(SecondsBetween(start, Clock::now()));
    caller.Send("4");
    if (Ended e = caller.UntilExit(pid); e.status != 0) Fail("kestrix ended with status " + std::to_string(e.status));
  }

  std::vector<double> cat;
  Spawn spawn;
  spawn.argv = {Which("cat")};
  for (const char* name : {"CONFIG.BBS", "EXITINFO.BBS", "DORINFO1.DEF", "FLSEARCH.BBS"})
    spawn.argv.push_back(tree.Sbbs() + "/" + name);
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    WaitFor(Start(spawn));
    cat.push_back(SecondsBetween(start, Clock::now()));
  }
  report.Add({"start-up to the menu, 5,000 areas", Unit::Milliseconds, Median(door) * 1000, Median(cat) * 1000, "",
              std::nullopt});
}

}  // namespace kxb
