// Key latency: from a caller's key to its echo on the line, at the request
// prompt, beside a plain echo loop on the same kind of line.
#include <thread>

#include "bench/benchmarks.h"
#include "bench/harness.h"

namespace kxb {

namespace {

constexpr int kKeys = 1000;

// Letters and backspaces in turn, so the typed name never grows long
// enough to end the line; the time runs until the whole echo is back (the
// door rubs a letter out with backspace, blank, backspace).
std::vector<double> TypeKeys(Caller& caller, bool door) {
  std::vector<double> micros;
  for (int i = 0; i < kKeys; ++i) {
    const char key = i % 2 == 0 ? static_cast<char>('A' + (i / 2) % 26) : '\b';
    const std::string echo = door && key == '\b' ? "\b \b" : std::string(1, key);
    const auto sent = Clock::now();
    caller.Send(std::string_view(&key, 1));
    std::string back_bytes;
    while (back_bytes.size() < echo.size()) back_bytes += caller.OneByte();
    const auto back = Clock::now();
    if (back_bytes != echo) Fail("key " + std::to_string(i) + " came back as \"" + back_bytes + "\"");
    micros.push_back(SecondsBetween(sent, back) * 1e6);
    // A pause as between typed keys, so each key finds the program asleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return micros;
}

std::vector<double> DoorLatency(LineKind kind) {
  Tree tree = MakeTree(std::string("latency-") + KindName(kind));
  CallerLine line(kind);
  pid_t pid = StartKestrix(tree, line);
  Caller caller(line.CallerFd());
  caller.Until(kMenuPrompt);
  caller.Send("3");
  caller.Until("(blank line to terminate):");
  caller.Until("\x10 ");
  caller.Drain(200);
  std::vector<double> micros = TypeKeys(caller, true);
  caller.Send("\r");
  caller.Until(kMenuPrompt);
  caller.Send("4");
  if (Ended e = caller.UntilExit(pid); e.status != 0) Fail("kestrix ended with status " + std::to_string(e.status));
  return micros;
}

std::vector<double> EchoLatency(LineKind kind) {
  CallerLine line(kind);
  Spawn spawn;
  spawn.argv = {Where().bin + "/bench-echo", line.Setting()};
  spawn.keep = line.KeepFds();
  pid_t pid = Start(spawn);
  line.HandedOver();
  Caller caller(line.CallerFd());
  if (caller.OneByte() != '!') Fail("bench-echo did not start");
  std::vector<double> micros = TypeKeys(caller, false);
  line.CloseCaller();
  WaitFor(pid);
  return micros;
}

}  // namespace

void LatencyBench(Report& report) {
  for (LineKind kind : {LineKind::Socket, LineKind::Pty}) {
    const std::vector<double> door = DoorLatency(kind);
    const std::vector<double> echo = EchoLatency(kind);
    const double door_median = Median(door), echo_median = Median(echo);
    report.Add({std::string("key echo median, ") + KindName(kind), Unit::Microseconds, door_median, echo_median,
                "within 1 ms", door_median - echo_median <= 1000});
    report.Add({std::string("key echo p99, ") + KindName(kind), Unit::Microseconds, Percentile(door, 99),
                Percentile(echo, 99), "", std::nullopt});
  }
}

}  // namespace kxb
