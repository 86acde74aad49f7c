// Confining a child program in the kernel before it runs, with Linux
// Landlock, which an unprivileged process may apply to itself. A confined
// program opens, runs and makes only what its rules allow below their
// paths; every other path is closed to it whether or not it exists. What
// it had open before (its standard input and output) stays open to it.
// Landlock does not hide that a path exists from stat(); it refuses the
// open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/host_layer.h"

namespace kx {

// What a rule allows below its path: a folder and everything below it, or
// one file.
namespace reach {
inline constexpr unsigned kRun = 1U << 0;     // execute
inline constexpr unsigned kRead = 1U << 1;    // open files to read
inline constexpr unsigned kList = 1U << 2;    // open folders and read their entries
inline constexpr unsigned kWrite = 1U << 3;   // open files to write, and cut them short
inline constexpr unsigned kMake = 1U << 4;    // make regular files and folders
inline constexpr unsigned kRemove = 1U << 5;  // remove files
inline constexpr unsigned kDevice = 1U << 6;  // control a device (ioctl)
}  // namespace reach

struct PathRule {
  std::string path;
  unsigned allow = 0;
  bool operator==(const PathRule&) const = default;
};

// What a program needs in order to run at all.
struct RunNeeds {
  std::string program;      // the file exec starts
  std::string interpreter;  // a script's "#!" program; "" when none
  std::vector<std::string> library_folders;
};

// The rules that let a program run: its file (and a script's interpreter)
// to run and read, the library folders to run and read (the loader is run,
// the libraries are read), the loader's cache, the locale files, and
// /dev/null and /dev/tty to read and write.
std::vector<PathRule> RunRules(const RunNeeds& needs);

// Finds them on this host: `program` as exec would (a name without "/" on
// PATH, a relative path from `cwd`), the "#!" line of a script, and the
// folders this process's own loader and libraries came from, for the
// transfer programs are built for the same system.
RunNeeds FindRunNeeds(const std::string& program, const std::string& cwd);

// What the kernel offers.
struct LandlockSupport {
  int abi = 0;          // its Landlock ABI version; 0: none
  std::string why_not;  // when none: the kernel's answer, in words
};
LandlockSupport ProbeLandlock();

// The Landlock filesystem rights an ABI version knows, and those a rule
// grants at it: a file takes only the rights that apply to files.
std::uint64_t LandlockHandledRights(int abi);
std::uint64_t LandlockRights(unsigned allow, int abi, bool folder);

// A Landlock ruleset made in the parent, ready for a child to enter.
class Confinement {
 public:
  Confinement() = default;  // none: the child runs unconfined
  // The ruleset of `rules` at `abi`. A path that is not there grants
  // nothing and is left out. A RuntimeError when the kernel refuses.
  Confinement(const std::vector<PathRule>& rules, int abi);
  ~Confinement();
  Confinement(Confinement&& other) noexcept;
  Confinement& operator=(Confinement&& other) noexcept;
  Confinement(const Confinement&) = delete;
  Confinement& operator=(const Confinement&) = delete;

  // The ruleset's descriptor (closed across exec); -1 for none.
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The child's part, between fork and exec: no new privileges, then the
// ruleset. Only system calls, safe after a fork. False when the kernel
// refused.
bool EnterConfinement(int ruleset_fd);

}  // namespace kx
