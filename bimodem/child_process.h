// sz or rz run as a child on the caller's line: no shell, the line on its
// standard input and output, its standard error read here for progress.
// A child that makes no progress for the stall limit, or runs past the
// session's end, is stopped (TERM, then KILL when it does not go); so is
// one whose door has gone, with a shorter grace.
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

enum class ChildEnd { Exited, Stalled, TimeUp, DoorGone };

struct ChildOutcome {
  ChildEnd end = ChildEnd::Exited;
  int status = 0;  // exit status, 128 + signal, 126 or 127 when it could not start
};

// `on_output` gets each piece of standard error and says whether it showed
// progress. Anything it throws stops the child before it goes on.
ChildOutcome RunTransferChild(const TransferChild& child, const ChildLimits& limits,
                              const std::function<bool(std::string_view)>& on_output);

}  // namespace kx::bimodem
