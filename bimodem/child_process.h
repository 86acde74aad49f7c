// sz or rz run as a child on the caller's line: no shell, the line on its
// standard output and on its standard input or through us, its standard
// error read here for progress. A child that makes no progress for the
// stall limit, or runs past the session's end, is stopped (TERM, then KILL
// when it does not go); so is one whose door has gone, or whose input said
// stop, each with a shorter grace.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::bimodem {

using SteadyTime = std::chrono::steady_clock::time_point;

struct TransferChild {
  std::vector<std::string> argv;  // argv[0]: a host path, or a name looked up on PATH
  std::string cwd;                // "" keeps ours
  int in_fd = -1;
  int out_fd = -1;
  int confinement = -1;  // the Landlock ruleset it starts in; -1: none
};

struct ChildLimits {
  long long stall_ms = 60000;
  std::optional<long long> first_progress_ms;  // the limit until the first progress; none: stall_ms
  std::optional<SteadyTime> deadline;
};

// Exited, or stopped: at the stall limit, the session's end, the door's
// end, the input's word (Cancelled), or once its exchange was over (Closed).
enum class ChildEnd { Exited, Stalled, TimeUp, DoorGone, Cancelled, Closed };

// What a piece of the child's standard error told.
enum class Heard {
  Nothing,
  Progress,
  // The exchange is over but for the other side's last word: the child gets
  // a moment to end by itself, then is killed without a word to the line.
  Closing,
};

struct ChildOutcome {
  ChildEnd end = ChildEnd::Exited;
  int status = 0;  // exit status, 128 + signal, 126 or 127 when it could not start
};

// What reaches the child's standard input through us while it runs.
class ChildInput {
 public:
  struct Awaited {
    int fd = -1;  // -1: nothing for now
    bool write = false;
  };
  virtual ~ChildInput() = default;
  virtual Awaited Next() const = 0;
  // Called once Next() is ready; false stops the child (ChildEnd::Cancelled).
  virtual bool Ready() = 0;
};

// `on_output` gets each piece of standard error and says what it told.
// Anything it throws stops the child before it goes on.
ChildOutcome RunTransferChild(const TransferChild& child, const ChildLimits& limits,
                              const std::function<Heard(std::string_view)>& on_output, ChildInput* input = nullptr);

}  // namespace kx::bimodem
