// kestrix-node FOLDER... -- PROGRAM [ARGS...]: takes the first free node of
// the SuperBBS folders given and runs the program on it, for an inetd or
// systemd service that starts one program for every caller. With --list or
// --watch it shows who is on, with --stop it ends a node's call.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_path.h"
#include "platform/environment.h"
#include "platform/host/file_system.h"
#include "node/node_table.h"
#include "platform/node_lock.h"
#include "platform/program_main.h"
#include "platform/runtime_error.h"

namespace {

constexpr kx::ProgramDescription kNode{
    "kestrix-node", "FOLDER... -- PROGRAM [ARGS...]\n       kestrix-node --list | --watch FOLDER...\n       kestrix-node --stop FOLDER",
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

std::vector<kx::NodeRow> LookAtNodes(const kx::DosPaths& paths, const std::vector<std::string>& folders) {
  std::vector<kx::NodeRow> rows;
  for (const std::string& folder : folders) rows.push_back(kx::LookAtNode(paths, folder));
  return rows;
}

kx::ScreenView OurView(const kx::Environment& env) { return kx::ChooseScreenView(env, ::isatty(1) == 1); }

int List(const std::vector<std::string>& folders) {
  const kx::Environment env = kx::Environment::FromProcess();
  const kx::DosPaths paths(env, kx::HostFileSystem());
  const std::string table = kx::NodeTable(LookAtNodes(paths, folders), OurView(env));
  std::fwrite(table.data(), 1, table.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// The table redrawn every second, as top does, until q, Ctrl-C or the end
// of standard input.
int Watch(const std::vector<std::string>& folders) {
  const kx::Environment env = kx::Environment::FromProcess();
  const kx::DosPaths paths(env, kx::HostFileSystem());
  const kx::ScreenView view = OurView(env);
  termios saved{};
  const bool terminal = ::tcgetattr(0, &saved) == 0;
  if (terminal) {
    termios keys = saved;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    ::tcsetattr(0, TCSANOW, &keys);
  }
  for (bool going = true; going;) {
    const std::string screen = "\x1b[H\x1b[2J" + kx::NodeTable(LookAtNodes(paths, folders), view) + "\nq: quit\n";
    std::fwrite(screen.data(), 1, screen.size(), stdout);
    std::fflush(stdout);
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, 1000) <= 0) continue;
    char key = 0;
    const ssize_t n = ::read(0, &key, 1);
    going = n > 0 && key != 'q' && key != 'Q' && key != 3 && key != 4;
  }
  if (terminal) ::tcsetattr(0, TCSANOW, &saved);
  return 0;
}

// The call on the node ends as when the sysop stops the door's service:
// SIGTERM to the door, which tells its caller and credits what was done.
int Stop(const std::string& folder) {
  const kx::DosPaths paths(kx::Environment::FromProcess(), kx::HostFileSystem());
  const std::string dir = kx::WithBackslash(folder);
  const std::optional<pid_t> holder = kx::NodeLock::Holder(paths, dir);
  if (!holder) {
    std::fprintf(stderr, "kestrix-node: no call on %s\n", folder.c_str());
    return 1;
  }
  if (*holder <= 0 || ::kill(*holder, SIGTERM) != 0) {
    std::fprintf(stderr, "kestrix-node: cannot stop the call on %s: %s\n", folder.c_str(),
                 *holder <= 0 ? "the process holding it is not known" : std::strerror(errno));
    return 1;
  }
  // Crediting a transfer cut off may take its time; a minute is plenty.
  for (int tenth = 0; tenth < 600; ++tenth) {
    if (!kx::NodeLock::Holder(paths, dir)) {
      std::printf("The call on %s (process %d) has ended.\n", folder.c_str(), static_cast<int>(*holder));
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "kestrix-node: the call on %s (process %d) has not ended within a minute\n", folder.c_str(),
               static_cast<int>(*holder));
  return 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kestrix-node FOLDER... -- PROGRAM [ARGS...]\n"
               "       kestrix-node --list | --watch FOLDER...\n"
               "       kestrix-node --stop FOLDER\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = kx::AnswerUsualOption(kNode, argc, argv)) return *status;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--list" || mode == "--watch" || mode == "--stop") {
    const std::vector<std::string> named(argv + 2, argv + argc);
    if (named.empty() || (mode == "--stop" && named.size() != 1)) return Usage();
    return kx::RunProgram("kestrix-node", [&] {
      return mode == "--list" ? List(named) : mode == "--watch" ? Watch(named) : Stop(named.front());
    });
  }
  std::vector<std::string> folders;
  int at = 1;
  for (; at < argc && std::string(argv[at]) != "--"; ++at) folders.emplace_back(argv[at]);
  if (folders.empty() || at + 1 >= argc) return Usage();
  return kx::RunProgram("kestrix-node", [&] { return RunOnFreeNode(folders, argv + at + 1); });
}
