#include "platform/host/process_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kx {

namespace {

// Deeper than any chain of starters a call has; a bound all the same.
constexpr int kMostGenerations = 64;

}  // namespace

std::optional<pid_t> ParentOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // "PID (NAME) STATE PPID ...": the name may hold blanks and brackets, so
  // the fields start after its last ")".
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 4 >= text.size()) return std::nullopt;
  std::size_t at = name_end + 4;
  long long parent = 0;
  bool digits = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    parent = parent * 10 + (text[at] - '0');
    digits = true;
    if (parent > 1LL << 31) return std::nullopt;
  }
  if (!digits) return std::nullopt;
  return static_cast<pid_t>(parent);
}

bool IsAncestor(pid_t pid) {
  if (pid <= 0) return false;
  pid_t at = ::getppid();
  for (int generation = 0; generation < kMostGenerations && at > 0; ++generation) {
    if (at == pid) return true;
    const std::optional<pid_t> parent = ParentOf(at);
    if (!parent || *parent == at) return false;
    at = *parent;
  }
  return false;
}

}  // namespace kx
