// The built programs run as processes, with exactly the environment a test
// gives; a caller on one end of a socket pair that answers the door's
// prompts; and the files of a tree before and after.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kx::test {

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit
  std::string out;
  std::string err;
  std::string line;  // every byte the caller received
};

// What the caller types, each reply once the line has shown its prompt
// (after the prompt before it).
using CallerScript = std::vector<std::pair<std::string, std::string>>;

// Runs `program` in `cwd` (the working folder when empty). With `caller`
// set, the program gets one end of a socket pair as FOSSIL_PORT0; the caller
// answers the prompts and then reads until the program lets go.
inline Outcome RunWith(const std::string& program, const std::vector<std::string>& args,
                       std::map<std::string, std::string> env, std::optional<CallerScript> caller = std::nullopt,
                       const std::string& cwd = {}) {
  TempDir io;
  int sv[2] = {-1, -1};
  if (caller) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair");
    ::fcntl(sv[0], F_SETFD, FD_CLOEXEC);
    env["FOSSIL_PORT0"] = "fd:" + std::to_string(sv[1]);
  }
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out_path = io / "stdout", err_path = io / "stderr";

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || (!cwd.empty() && ::chdir(cwd.c_str()) != 0)) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }

  Outcome result;
  if (caller) {
    ::close(sv[1]);
    std::size_t next = 0, seen = 0;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(sv[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.line.append(buf, static_cast<std::size_t>(n));
      while (next < caller->size()) {
        const std::size_t at = result.line.find((*caller)[next].first, seen);
        if (at == std::string::npos) break;
        seen = at + (*caller)[next].first.size();
        const std::string& reply = (*caller)[next++].second;
        if (::write(sv[0], reply.data(), reply.size()) < 0) break;
      }
    }
    ::close(sv[0]);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

// Every file below a folder with its bytes, by its path below the folder.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    files[std::filesystem::relative(e.path(), root).string()] =
        e.is_regular_file() ? ReadFile(e.path().string()) : "(folder)";
  return files;
}

// The paths that appeared, went or changed between two snapshots.
inline std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& after) {
  std::vector<std::string> out;
  for (const auto& [path, bytes] : after) {
    auto was = before.find(path);
    if (was == before.end() || was->second != bytes) out.push_back(path);
  }
  for (const auto& [path, bytes] : before)
    if (!after.contains(path)) out.push_back(path);
  return out;
}

}  // namespace kx::test
