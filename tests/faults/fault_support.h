// A whole call on a small BBS tree, for the fault and attack tests: the tree
// on drive C: in a temporary folder, the door over fakes with a caller that
// types after the door's prompts, and a runner for the built programs with
// a time bound.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "door/call.h"
#include "door/transfer/transfer_log.h"
#include "hostdata/records.h"
#include "platform/bytes.h"
#include "platform/environment.h"
#include "platform/fakes/fake_fossil.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/fake_platform.h"
#include "tests/support/host_drive.h"
#include "tests/support/started_call.h"
#include "tests/support/temp_dir.h"

namespace kx::test {

// A call whose files are those of a folder of the host, for tests that
// kill real processes or fill a real disk.
using HostStartedCall = BasicStartedCall<FakeFossil, HostDrive>;
using HostFakeCall = BasicFakeCall<FakeFossil, HostDrive>;

constexpr char kMenuPrompt[] = "Please enter your selection (1-4): ";
constexpr char kRequestPrompt[] = "\x10 ";
constexpr char kDescribePrompt[] = "Please describe ";
constexpr char kAnyKeyPrompt[] = "Press any key to continue ...";
constexpr char kNoDescription[] = "*** No description given at upload ***";

// The files of the tree, by their path below the drive. KESTRIX.ICL is not
// written with the others: the transfer program leaves it.
struct CallFiles {
  std::map<std::string, std::string> bytes;
  std::string& operator[](const std::string& name) { return bytes[name]; }
};

inline ExitInfoRecord CallerRecord(bool ansi) {
  ExitInfoRecord r = MakeExitInfo(2400, "JOHN DOE", "SPRINGFIELD", ansi, {1, 0, 0, 0}, 100, 0, 500);
  r.SetCounter(ExitInfoRecord::kUploads, 3);
  r.SetCounter(ExitInfoRecord::kDownloads, 5);
  r.SetCounter(ExitInfoRecord::kUploadKb, 11);
  r.SetCounter(ExitInfoRecord::kDownloadKb, 21);
  r.SetCounter(ExitInfoRecord::kTodayDownloadKb, 10);
  return r;
}

// The start-up tree of that caller.
inline BbsTree CallerTree(bool ansi = true) {
  BbsTree tree(ansi);
  tree.caller = CallerRecord(ansi);
  return tree;
}

// The log of the typical call: two files sent, one received without a
// description.
inline std::string CallLog() {
  return LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', "     ", 2345, DosDate(5, 3, 1991), 1536) +
         LogRecord('S', "C:\\FILES\\BAR.ZIP", ' ', "     ", 1000, DosDate(1, 1, 1990), 2048) +
         LogRecord('R', "C:\\UP\\NEW.ZIP", ' ', "     ", 800, DosDate(9, 12, 1999), 3000);
}

inline CallFiles GoodCallFiles(bool ansi = true) {
  CallFiles f;
  f["SBBS/CONFIG.BBS"] = ConfigBytes(1, "C:\\SBBS\\TXT");
  f["SBBS/EXITINFO.BBS"] = CallerRecord(ansi).raw;
  f["SBBS/FLSEARCH.BBS"] =
      AreaFileBytes({MakeFileArea("Files", "C:\\FILES\\", 10), MakeFileArea("Uploads", "C:\\UP\\", 10),
                     MakeFileArea("Sysop", "C:\\SYSOP\\", 65535)});
  f["SBBS/DORINFO1.DEF"] = DropFileBytes("37");
  f["SBBS/KESTRIX.ICL"] = CallLog();
  f["FILES/FILES.BBS"] = "FOO.ZIP      [3]Nice file\r\nBAR.ZIP      [9]Other file\r\n\x1a";
  f["UP/FILES.BBS"] = "OLD.ZIP      [1]An older upload\r\n";
  f["SBBS/TXT/KSTRXHLP.ANS"] = "\x1b[1;33mTransfers\x1b[0m\r\nStart your end first;\r\n\r\nThen wait.\r\n\x1a junk";
  f["SBBS/TXT/KSTRXHLP.ASC"] = "Transfers\r\nStart your end first;\r\n\r\nThen wait.\r\n";
  return f;
}

// The tree on drive C:, with the transfer program as a runnable file.
struct CallTree {
  explicit CallTree(CallFiles files_in = GoodCallFiles()) : files(std::move(files_in)) {
    for (const char* dir : {"SBBS", "SBBS/TXT", "FILES", "UP", "SYSOP"}) drive.MakeDir(dir);
    for (const auto& [name, bytes] : files.bytes)
      if (name != "SBBS/KESTRIX.ICL") drive.Write(name, bytes);
    WriteProgram("#!/bin/sh\nexit 0\n");
  }

  void WriteProgram(const std::string& script) const {
    drive.Write("SBBS/BIMODEM", script);
    drive.SetMode("SBBS/BIMODEM", 0755);
  }

  Environment Env() const {
    return Environment({{"SBBS", "C:\\SBBS"}, {"DOS_DRIVE_C", drive.Str()}, {"KESTRIX_INACTIVITY_MINUTES", "0"}});
  }

  std::string Read(const std::string& name) const { return drive.Exists(name) ? drive.Read(name) : "(missing)"; }

  TempDir drive;
  CallFiles files;
};

// Types `text` once `after` has been sent, all of it at once as a caller
// typing ahead would: the door takes it key by key.
inline void TypeAfter(FakeFossil& fossil, const std::string& after, const std::string& text) {
  fossil.ReplyWhenSent(after, text);
}

// The fake line, and optionally a dead one: once its carrier is gone it
// takes no more output (block writes accept nothing, single bytes are lost,
// the output buffer never drains), as a line whose caller hung up.
class LineFossil : public FakeFossil {
 public:
  bool dead_after_drop = false;

  FossilAnswer Call(const FossilRequest& request) override {
    const bool gone = drop_carrier_at_request >= 0 && static_cast<long>(requests.size()) >= drop_carrier_at_request;
    if (!gone || !dead_after_drop) return FakeFossil::Call(request);
    if (request.function == fossil::kWriteBlock || request.function == fossil::kTransmitNoWait) {
      requests.push_back({request.function, request.port, request.byte, std::string(request.block)});
      return {};
    }
    FossilAnswer answer = FakeFossil::Call(request);
    if (request.function == fossil::kStatus) answer.ax &= static_cast<std::uint16_t>(~fossil::kOutputEmpty);
    return answer;
  }
};

// The door over fakes on a CallTree; the fake child leaves the tree's log.
struct CallDoor : BasicFakePlatform<LineFossil, HostDrive> {
  explicit CallDoor(const CallTree& tree, const Environment& env) : BasicFakePlatform<LineFossil, HostDrive>(env.All()) {
    child.on_run = [&tree](const ChildCommand&) {
      auto log = tree.files.bytes.find("SBBS/KESTRIX.ICL");
      if (log != tree.files.bytes.end()) tree.drive.Write("SBBS/KESTRIX.ICL", log->second);
      return 0;
    };
  }
  explicit CallDoor(const CallTree& tree) : CallDoor(tree, tree.Env()) {}

  int Run() { return RunDoor(platform); }

  // The last request released the port, and nothing came after it.
  bool PortReleasedAtTheEnd() const {
    return !fossil.requests.empty() && fossil.requests.back().function == fossil::kDeinit &&
           fossil.RequestsOf(fossil::kDeinit).size() == 1;
  }
};

// Every regular file below a folder, by its path relative to it.
inline std::map<std::string, std::string> FilesBelow(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).string()] = ReadFile(e.path().string());
  return out;
}

// A built program run as a process.
struct ProcessOutcome {
  bool exited = false;     // ended by exit, not by a signal or the time bound
  int status = -1;         // exit status
  int signal = 0;          // the signal that ended it
  bool timed_out = false;  // killed at the time bound
  std::string out, err;
};

// Runs `argv` with exactly `env`, in `cwd`, with `input` as its standard
// input. A program still running after `bound` is killed.
inline ProcessOutcome RunProgramFor(const std::vector<std::string>& argv, const Environment& env,
                                    const std::string& cwd, const std::string& input,
                                    std::chrono::seconds bound = std::chrono::seconds(60)) {
  TempDir io;
  io.Write("stdin", input);
  const std::string in_path = io / "stdin", out_path = io / "stdout", err_path = io / "stderr";
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env.All()) env_text.push_back(name + "=" + value);
  std::vector<std::string> argv_text = argv;
  std::vector<char*> args, envp;
  for (auto& a : argv_text) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argv_text[0].c_str(), args.data(), envp.data());
    ::_exit(127);
  }

  ProcessOutcome result;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int wstatus = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid");
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
      }
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!result.timed_out && WIFEXITED(wstatus)) {
    result.exited = true;
    result.status = WEXITSTATUS(wstatus);
  }
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

// The caller's counters as one credited transfer of `size` bytes raises them.
inline void AddCredit(ExitInfoRecord& r, bool upload, std::int32_t size) {
  const auto one_more = [&](std::size_t counter) {
    r.SetCounter(counter, static_cast<std::int16_t>(r.Counter(counter) + 1));
  };
  const auto kilobytes = [&](std::size_t counter) { r.SetCounter(counter, CreditKb(r.Counter(counter), size)); };
  if (upload) {
    one_more(ExitInfoRecord::kUploads);
    kilobytes(ExitInfoRecord::kUploadKb);
  } else {
    one_more(ExitInfoRecord::kDownloads);
    kilobytes(ExitInfoRecord::kDownloadKb);
    kilobytes(ExitInfoRecord::kTodayDownloadKb);
  }
}

// `work` in a child process, timed from the byte it writes to the
// descriptor it is given: killed `delay` after it, or left to end, when a
// failure of `what` is an error. How long it ran from that byte.
inline std::chrono::microseconds RunKilledAfter(const std::function<void(int ready_fd)>& work,
                                                std::optional<std::chrono::microseconds> delay,
                                                const std::string& what) {
  int ready[2];
  if (pipe(ready) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    close(ready[0]);
    int status = 0;
    try {
      work(ready[1]);
    } catch (...) {
      status = 1;
    }
    _exit(status);
  }
  close(ready[1]);
  char byte;
  [[maybe_unused]] ssize_t r = read(ready[0], &byte, 1);
  close(ready[0]);
  const auto started = std::chrono::steady_clock::now();
  if (delay) {
    std::this_thread::sleep_for(*delay);
    kill(pid, SIGKILL);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (!delay && !(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)) throw std::runtime_error(what + " failed");
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
}

}  // namespace kx::test
