// Starting a program in a child process, without a shell, and waiting for
// it. Every signal stays blocked across the fork: no handler of ours can
// reap the child before its waiter sees it, nor run in the child before
// its program does.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/host_layer.h"

namespace kx {

struct SpawnPlan {
  std::vector<std::string> argv;  // argv[0]: the program's host path
  bool search_path = false;       // argv[0] without a "/" is looked up on PATH
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; nothing: ours
  std::string cwd;                              // "" keeps ours
  std::optional<std::array<int, 3>> stdio;      // put on 0, 1 and 2
  std::vector<int> keep_fds;                    // left open across exec
  bool close_others = false;  // every other descriptor from 3 up is closed
  int death_signal = 0;        // sent to the child when the spawning thread ends; 0: none
  int confinement = -1;        // a Landlock ruleset (Confinement::Fd()) the child enters before exec; -1: none
};

// Forks and starts the program. The child begins with nothing blocked and
// every signal we handle back at its default, and so are SIGPIPE and
// SIGCHLD; the other signals we ignore stay ignored.
// With a death signal, a child whose parent has already ended by the time
// the signal is set exits with 126 rather than run unwatched.
// A child that cannot enter its confinement exits with 126 unstarted.
// When the child cannot be made ready it exits with 126; when the exec
// fails, with 127 if the program is not there and 126 otherwise. Returns
// the child's id, or -1 when the fork failed.
pid_t Spawn(const SpawnPlan& plan);

// Waits for the child, again when a signal interrupts the wait. Its exit
// status, or 128 plus the signal that ended it; nothing when the wait
// fails, or with WNOHANG while the child still runs.
std::optional<int> WaitForChild(pid_t pid, int options = 0);

}  // namespace kx
