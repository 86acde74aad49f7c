// What the caller sends while sz runs reaches sz through us, so that the
// protocol's abort is seen even while sz streams and reads nothing: a
// caller's program may cancel with the five CAN bytes alone, which sz then
// finds only once it looks, if ever. What sz sends goes to the line
// directly.
#pragma once

#include <string>
#include <string_view>

#include "bimodem/child_process.h"

namespace kx::bimodem {

// The ZMODEM abort: five CAN bytes in a row, however the reads split them.
class AbortWatch {
 public:
  // True once the abort has come, in these bytes or before.
  bool Seen(std::string_view bytes);

 private:
  int run_ = 0;
  bool seen_ = false;
};

// The caller's line passed on to a child's standard input through a pipe,
// unchanged, until the abort comes.
class CallerInput final : public ChildInput {
 public:
  // A RuntimeError when no pipe can be made.
  explicit CallerInput(int line_fd);
  ~CallerInput() override;
  CallerInput(const CallerInput&) = delete;
  CallerInput& operator=(const CallerInput&) = delete;

  // The child's standard input.
  int ChildFd() const { return child_end_; }
  bool AbortSeen() const { return aborted_; }

  Awaited Next() const override;
  bool Ready() override;

 private:
  void PassOn();

  int line_;
  int to_child_ = -1;
  // Held open while we run, so that a child gone leaves a full pipe, never
  // a broken one.
  int child_end_ = -1;
  bool line_ended_ = false;
  bool aborted_ = false;
  std::string pending_;  // read from the line, not yet taken by the child
  AbortWatch watch_;
};

}  // namespace kx::bimodem
