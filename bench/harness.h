// What every benchmark needs: the caller's end of a line, programs started
// on the other end, reading what they send, CPU time and trees to run in.
//
// Benchmarks measure; nothing here asserts a figure. A step that cannot
// happen (a prompt that never comes) ends the run with a message.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kxb {

using Clock = std::chrono::steady_clock;

double SecondsBetween(Clock::time_point from, Clock::time_point to);
[[noreturn]] void Fail(const std::string& what);

// Where the programs and the scratch trees are.
struct Places {
  std::string bin;      // kestrix, kestrix-sample, bimodem, kestrix-bench, bench-echo
  std::string scratch;  // emptied at the start of a run
};
const Places& Where();
void SetPlaces(Places places);

enum class LineKind { Socket, Pty };
const char* KindName(LineKind kind);

// One line between the caller (us) and a program. A socket line is one end
// of a stream socket pair, handed over as fd:N; a pseudo-terminal line is
// its slave, handed over as its /dev/pts path; the caller holds the master,
// and the line keeps a slave descriptor of its own open throughout.
class CallerLine {
 public:
  explicit CallerLine(LineKind kind);
  ~CallerLine();
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  LineKind Kind() const { return kind_; }
  int CallerFd() const { return caller_; }
  // The FOSSIL_PORT value for the program's end.
  const std::string& Setting() const { return setting_; }
  // Descriptors the program must inherit (the socket's far end).
  std::vector<int> KeepFds() const;
  // An open descriptor of the program's end, in raw mode, for programs
  // that take the line as their standard input or output (the socket's
  // far end itself, or a new descriptor of the slave that the caller
  // closes).
  int OpenProgramEnd();
  // Closes our copy of the program's end once the program has it.
  void HandedOver();
  void CloseCaller();

 private:
  LineKind kind_;
  int caller_ = -1;
  int far_ = -1;  // socket: the program's end; pty: the slave kept open
  std::string setting_;
  std::string slave_path_;
};

struct Spawn {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;   // NAME=value, the whole environment
  std::string cwd;
  int in = -1;  // -1: /dev/null
  int out = -1;
  int err = -1;
  std::vector<int> keep;  // inherited besides 0, 1 and 2
};
pid_t Start(const Spawn& spawn);

struct Ended {
  int status = -1;  // exit status, 128+N for signal N
  rusage usage{};
};
Ended WaitFor(pid_t pid);
// CPU time the process has used so far (all its threads), in seconds.
double CpuSeconds(pid_t pid);
// A figure of /proc/PID/status such as "VmRSS:", "VmHWM:" or "Threads:". The
// peak a program reached is VmHWM while it runs: the ru_maxrss of a child
// counts the RSS of the harness it was forked from.
long StatusField(pid_t pid, const std::string& field);

// The caller's side of a conversation: sends bytes, reads what arrives.
class Caller {
 public:
  explicit Caller(int fd) : fd_(fd) {}
  void Send(std::string_view bytes);
  // Reads until `text` has arrived after the mark; the mark then moves
  // behind it. Fails after `timeout_s`.
  void Until(std::string_view text, double timeout_s = 60);
  // Until, returning every byte from the end of the last wait to the end of
  // `text`.
  std::string Through(std::string_view text, double timeout_s = 60);
  // Reads until nothing arrives for `quiet_ms`.
  void Drain(int quiet_ms);
  // Reads until `count` bytes have arrived since the mark; what came beyond
  // them stays to be waited for.
  void UntilCount(std::size_t count, double timeout_s = 60);
  // Keeps reading (the program may be waiting for its output to leave)
  // until the program has ended.
  Ended UntilExit(pid_t pid, double timeout_s = 60);
  // Reads exactly one byte.
  char OneByte(double timeout_s = 10);
  // Starts counting afresh: the bytes received since (those already read
  // past the last wait's text among them), and when the first of them came.
  void Mark();
  std::size_t Received() const { return total_; }
  Clock::time_point FirstByteAt() const { return first_at_; }

 private:
  bool ReadSome(int timeout_ms);
  void FailIfClosed(std::string_view waiting_for) const;
  int fd_;
  bool closed_ = false;
  std::string seen_;  // received and not yet waited past
  std::size_t total_ = 0;
  bool any_since_mark_ = false;
  Clock::time_point first_at_{};
};

// Files.
void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);
void MakeScript(const std::string& path, const std::string& text);
std::string FreshDir(const std::string& name);  // emptied folder below scratch

// A sample BBS tree from kestrix-sample in a new folder below scratch; its
// root stands for drive C:, its SuperBBS folder is C:\SBBS.
struct Tree {
  std::string root;
  std::string Sbbs() const { return root + "/SBBS"; }
  // The environment for a program of the project run on this tree.
  std::vector<std::string> Env(const std::string& line_setting) const;
};
Tree MakeTree(const std::string& name);

// Kestrix on a tree and a line, standard output and input on /dev/null,
// standard error into the tree. BENCH_WRAP, when set, names a
// program to run it under (a tracer or profiler, with its arguments); the
// figures then include that program.
pid_t StartKestrix(const Tree& tree, CallerLine& line, const std::vector<std::string>& args = {});
// The same on the line `setting` names (listen:, telnet:), inheriting `keep`.
pid_t StartKestrix(const Tree& tree, const std::string& setting, const std::vector<int>& keep = {});

// The host path of a program on PATH.
std::string Which(const std::string& name);

constexpr char kMenuPrompt[] = "Please enter your selection (1-4): ";
constexpr char kAnyKey[] = "Press any key to continue ...";

// Order statistics of a sample (the sample is sorted).
double Median(std::vector<double> values);
double Percentile(std::vector<double> values, double p);

// Deterministic pseudo-random numbers, the same on every run.
class Rng {
 public:
  explicit Rng(unsigned long long seed) : state_(seed) {}
  unsigned long long Next();
  unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }

 private:
  unsigned long long state_;
};

}  // namespace kxb
