// kestrix-node FOLDER... -- PROGRAM [ARGS...]: takes the first free node of
// the SuperBBS folders given and runs the program on it, for an inetd or
// systemd service that starts one program for every caller.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_path.h"
#include "platform/environment.h"
#include "platform/host/file_system.h"
#include "platform/node_lock.h"
#include "platform/program_main.h"
#include "platform/runtime_error.h"

namespace {

constexpr kx::ProgramDescription kNode{"kestrix-node", "FOLDER... -- PROGRAM [ARGS...]",
                                       "run a program on the first free node"};

// The caller is on standard output when inetd or systemd started us.
constexpr char kAllBusy[] = "All nodes are busy. Please call again later.\r\n";

int RunOnFreeNode(const std::vector<std::string>& folders, char** program) {
  const kx::DosPaths paths(kx::Environment::FromProcess(), kx::HostFileSystem());
  for (const std::string& folder : folders) {
    pid_t holder = 0;
    std::optional<kx::NodeLock> lock = kx::NodeLock::Take(paths, kx::WithBackslash(folder), holder);
    if (!lock) continue;
    // The program's own start-up takes this lock again; being this same
    // process after exec, it gets the file's at once, and the folder's,
    // which the exec lets go.
    lock->KeepAcrossExec();
    if (::setenv("SBBS", folder.c_str(), 1) != 0) throw kx::RuntimeError("cannot set SBBS");
    ::execvp(program[0], program);
    throw kx::RuntimeError("cannot run " + std::string(program[0]) + ": " + std::strerror(errno));
  }
  std::fputs(kAllBusy, stdout);
  std::fflush(stdout);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = kx::AnswerUsualOption(kNode, argc, argv)) return *status;
  std::vector<std::string> folders;
  int at = 1;
  for (; at < argc && std::string(argv[at]) != "--"; ++at) folders.emplace_back(argv[at]);
  if (folders.empty() || at + 1 >= argc) {
    std::fprintf(stderr, "usage: kestrix-node FOLDER... -- PROGRAM [ARGS...]\n");
    return 2;
  }
  return kx::RunProgram("kestrix-node", [&] { return RunOnFreeNode(folders, argv + at + 1); });
}
