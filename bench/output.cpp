// Output: a 1 MiB help text sent to the caller, beside cat of the same file
// through the same kind of line, and beside dd writing it one line's worth
// at a time, the least a program that writes each line as it goes costs.
// Rates run from the first byte to the last, so no side's start-up counts;
// the door shows the text from its menu, so the window holds the text alone.
// Medians of 21 rounds, the three taking turns.
#include <unistd.h>

#include "bench/bbs_files.h"
#include "bench/benchmarks.h"
#include "bench/harness.h"

namespace kxb {

namespace {

constexpr std::size_t kHelpBytes = 1 << 20;
constexpr int kRounds = 21;
constexpr int kLineBytes = 72;  // a line of the help text with its line end

// The door at its menu, showing the help text once for each Show.
class Door {
 public:
  explicit Door(LineKind kind)
      : tree_(MakeTree(std::string("output-") + KindName(kind))), line_(kind), caller_(line_.CallerFd()) {
    // The sample caller uses ANSI; both texts are the same plain lines.
    const std::string help = HelpText(kHelpBytes);
    WriteFile(tree_.Sbbs() + "/TEXT/KSTRXHLP.ASC", help);
    WriteFile(tree_.Sbbs() + "/TEXT/KSTRXHLP.ANS", help);
    pid_ = StartKestrix(tree_, line_);
    caller_.Until(kMenuPrompt);
  }
  ~Door() {
    caller_.Send("4");
    if (Ended e = caller_.UntilExit(pid_); e.status != 0) Fail("kestrix ended with status " + std::to_string(e.status));
  }
  double Show() {
    // From the menu, so that the window holds the help text alone and not
    // the menu drawn again.
    caller_.Mark();
    caller_.Send("2");
    caller_.Until(kAnyKey);
    const auto last = Clock::now();
    if (caller_.Received() < kHelpBytes) Fail("the help text came short");
    const double rate = static_cast<double>(caller_.Received()) / SecondsBetween(caller_.FirstByteAt(), last);
    // The key that ends the wait is the menu's next choice, one it ignores.
    caller_.Send("x");
    caller_.Until(kMenuPrompt);
    caller_.Drain(20);
    return rate;
  }

 private:
  Tree tree_;
  CallerLine line_;
  Caller caller_;
  pid_t pid_ = -1;
};

// A program that writes the file to its standard output, the line.
double WriterRate(LineKind kind, const std::string& file, bool line_at_a_time) {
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
  WaitFor(pid);
  return static_cast<double>(kHelpBytes) / SecondsBetween(caller.FirstByteAt(), last);
}

}  // namespace

void OutputBench(Report& report) {
  for (LineKind kind : {LineKind::Socket, LineKind::Pty}) {
    const std::string file = FreshDir(std::string("output-writer-") + KindName(kind)) + "/KSTRXHLP.ASC";
    WriteFile(file, HelpText(kHelpBytes));
    std::vector<double> door, cat, by_lines;
    {
      Door shown(kind);
      // The three take turns, so that the machine's load falls on all alike.
      for (int round = 0; round < kRounds; ++round) {
        door.push_back(shown.Show());
        cat.push_back(WriterRate(kind, file, false));
        by_lines.push_back(WriterRate(kind, file, true));
      }
    }
    const double goal = kind == LineKind::Socket ? 0.8 : 0.9;
    report.Add({std::string("help text 1 MiB, ") + KindName(kind) + ", vs cat", Unit::BytesPerSecond, Median(door),
                Median(cat), kind == LineKind::Socket ? ">= 80%" : ">= 90%", Median(door) >= goal * Median(cat),
                SpreadOf(door), SpreadOf(cat)});
    report.Add({std::string("help text 1 MiB, ") + KindName(kind) + ", vs dd bs=72", Unit::BytesPerSecond,
                Median(door), Median(by_lines), "", std::nullopt, SpreadOf(door), SpreadOf(by_lines)});
  }
}

}  // namespace kxb
