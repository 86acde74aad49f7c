// Output: a 1 MiB help text sent to the caller, beside cat of the same file
// through the same kind of line, and beside dd writing it one line's worth
// at a time, the least a program that writes each line as it goes costs.
// Rates run from the first byte to the last, so no side's start-up counts.
#include <unistd.h>

#include "bench/bbs_files.h"
#include "bench/benchmarks.h"
#include "bench/harness.h"

namespace kxb {

namespace {

constexpr std::size_t kHelpBytes = 1 << 20;
constexpr int kRounds = 11;
constexpr int kLineBytes = 72;  // a line of the help text with its line end

double DoorRate(LineKind kind) {
  Tree tree = MakeTree(std::string("output-") + KindName(kind));
  // The sample caller uses ANSI; both texts are the same plain lines.
  const std::string help = HelpText(kHelpBytes);
  WriteFile(tree.Sbbs() + "/TEXT/KSTRXHLP.ASC", help);
  WriteFile(tree.Sbbs() + "/TEXT/KSTRXHLP.ANS", help);
  CallerLine line(kind);
  pid_t pid = StartKestrix(tree, line);
  Caller caller(line.CallerFd());
  caller.Until(kMenuPrompt);
  std::vector<double> rates;
  for (int round = 0; round < kRounds; ++round) {
    // A "2" at the key wait ends it and is the menu's next choice.
    caller.Mark();
    caller.Send("2");
    caller.Until(kAnyKey);
    const auto last = Clock::now();
    if (caller.Received() < kHelpBytes) Fail("the help text came short");
    rates.push_back(static_cast<double>(caller.Received()) / SecondsBetween(caller.FirstByteAt(), last));
  }
  caller.Send("4");
  if (Ended e = caller.UntilExit(pid); e.status != 0) Fail("kestrix ended with status " + std::to_string(e.status));
  return Median(rates);
}

// A program that writes the file to its standard output, the line.
double WriterRate(LineKind kind, bool line_at_a_time) {
  const std::string dir = FreshDir(std::string("output-writer-") + KindName(kind));
  const std::string file = dir + "/KSTRXHLP.ASC";
  WriteFile(file, HelpText(kHelpBytes));
  std::vector<double> rates;
  for (int round = 0; round < kRounds; ++round) {
    CallerLine line(kind);
    Spawn spawn;
    spawn.argv = line_at_a_time ? std::vector<std::string>{Which("dd"), "if=" + file,
                                                           "bs=" + std::to_string(kLineBytes), "status=none"}
                                : std::vector<std::string>{Which("cat"), file};
    spawn.out = line.OpenProgramEnd();
    spawn.env = {"PATH=/usr/bin:/bin"};
    Caller caller(line.CallerFd());
    caller.Mark();
    pid_t pid = Start(spawn);
    if (line.Kind() == LineKind::Pty) close(spawn.out);
    line.HandedOver();
    caller.UntilCount(kHelpBytes);
    const auto last = Clock::now();
    rates.push_back(static_cast<double>(kHelpBytes) / SecondsBetween(caller.FirstByteAt(), last));
    WaitFor(pid);
  }
  return Median(rates);
}

}  // namespace

void OutputBench(Report& report) {
  for (LineKind kind : {LineKind::Socket, LineKind::Pty}) {
    const double door = DoorRate(kind);
    const double cat = WriterRate(kind, false);
    const double by_lines = WriterRate(kind, true);
    report.Add({std::string("help text 1 MiB, ") + KindName(kind) + ", vs cat", Unit::BytesPerSecond, door, cat,
                ">= 80%", door >= 0.8 * cat});
    report.Add({std::string("help text 1 MiB, ") + KindName(kind) + ", vs dd bs=72", Unit::BytesPerSecond, door,
                by_lines, "", std::nullopt});
  }
}

}  // namespace kxb
