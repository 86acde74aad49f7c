// Running a child program and waiting for it. No shell is involved: the
// program's host path and its arguments are passed as they are.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kx {

struct ChildCommand {
  std::string program;            // host path, also argv[0]
  std::vector<std::string> args;  // argv[1..]
  std::vector<std::pair<std::string, std::string>> env;  // set on top of ours
  std::vector<int> keep_fds;      // left open across exec; all others from 3 up are closed
};

class ChildRunner {
 public:
  virtual ~ChildRunner() = default;
  // Runs the program and waits for it. Returns its exit status, 128 plus
  // the signal when a signal ended it, or 127 when it could not be started.
  virtual int Run(const ChildCommand& command) = 0;
  // Whether this program descends from process `pid` (its parent, or one
  // further up): a BBS's front end that runs us as its child, say.
  virtual bool DescendsFrom(int pid) const = 0;
};

}  // namespace kx
