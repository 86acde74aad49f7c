// Kestrix as a process: start-up against a prepared tree, the caller on a
// socket pair.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "platform/bytes.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

using test::TempDir;

constexpr char kPrompt[] = "Please enter your selection (1-4): ";

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit
  std::string out;
  std::string err;
  std::string line;  // every byte the caller received
};

// Runs kestrix with exactly the given environment. With `caller` set, the
// program gets one end of a socket pair as FOSSIL_PORT0; the caller answers
// the menu prompt with its text and then reads until the program lets go.
Outcome RunKestrix(const std::vector<std::string>& args, std::map<std::string, std::string> env,
                   std::optional<std::string> caller = std::nullopt) {
  TempDir io;
  int sv[2] = {-1, -1};
  if (caller) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair");
    ::fcntl(sv[0], F_SETFD, FD_CLOEXEC);
    env["FOSSIL_PORT0"] = "fd:" + std::to_string(sv[1]);
  }
  const std::string program = KESTRIX_BIN_DIR "/kestrix";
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
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }

  Outcome result;
  if (caller) {
    ::close(sv[1]);
    bool answered = false;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(sv[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.line.append(buf, static_cast<std::size_t>(n));
      if (!answered && result.line.find(kPrompt) != std::string::npos) {
        answered = true;
        if (::write(sv[0], caller->data(), caller->size()) < 0) break;
      }
    }
    ::close(sv[0]);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  result.out = test::ReadFile(out_path);
  result.err = test::ReadFile(err_path);
  return result;
}

// Every file below a folder with its bytes, to see that nothing changed.
std::map<std::string, std::string> Snapshot(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Path()))
    files[e.path().string()] = e.is_regular_file() ? test::ReadFile(e.path().string()) : "(folder)";
  return files;
}

// The SuperBBS folder is the temporary folder itself.
struct Tree : test::BbsTree {
  Tree() {
    caller = MakeExitInfo(2400, "JOHN DOE", "HOME", false, {0, 0, 0, 0}, 100, 0, 500);
    areas = {
        MakeFileArea("Uploads", "C:\\FILES\\UP\\", 10),
        MakeFileArea("Sysop", "C:\\FILES\\SYSOP", 65535),
        MakeFileArea("Games", "c:\\files\\games", 100),
    };
  }
  void Write() const { WriteSbbs(dir.Path()); }
  std::map<std::string, std::string> Env() const { return {{"SBBS", dir.Str()}}; }

  TempDir dir;
};

TEST(KestrixProcess, WithoutADriverItSaysSoAndTouchesNothing) {
  Tree tree;
  tree.Write();
  const auto before = Snapshot(tree.dir);

  Outcome run = RunKestrix({}, tree.Env());
  EXPECT_EQ(run.status, 0);
  const std::size_t beep = run.out.find('\a');
  const std::size_t message = run.out.find("\xFE FOSSIL driver not found!");
  ASSERT_NE(beep, std::string::npos) << run.out;
  ASSERT_NE(message, std::string::npos) << run.out;
  EXPECT_LT(beep, message);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Snapshot(tree.dir), before);
}

TEST(KestrixProcess, CallerOnASocketGetsTheFirstBlankLineAndAQuietEnd) {
  Tree tree;
  tree.Write();
  tree.dir.Write("KESTRIX.PTH", std::string(248, 'X'));

  Outcome run = RunKestrix({}, tree.Env(), "4");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.line.starts_with(" \n\r")) << run.line;
  // The chosen "4" is echoed, then the colour reset of a plain caller: an empty line.
  EXPECT_TRUE(run.line.ends_with("4\n\r")) << run.line;

  EXPECT_EQ(tree.dir.Read("KESTRIX.DIR"), "C:\\FILES\\UP\\\r\nc:\\files\\games\r\n");
  EXPECT_EQ(tree.dir.Read("KESTRIX.PTH"), "");
  EXPECT_TRUE(tree.dir.Exists("SYSTEM.LOG"));
  EXPECT_EQ(tree.dir.Read("EXITINFO.BBS"), tree.caller.raw);
}

TEST(KestrixProcess, SbbsOnAMappedDriveAndAnAnsiCaller) {
  Tree tree;
  tree.caller = MakeExitInfo(38400, "JOHN DOE", "HOME", true, {0, 0, 0, 0}, 100, 0, 500);
  tree.dir.MakeDir("sbbs");
  tree.Write();
  for (const char* name : {"CONFIG.BBS", "EXITINFO.BBS", "FLSEARCH.BBS", "DORINFO1.DEF"})
    std::filesystem::rename(tree.dir / name, tree.dir / (std::string("sbbs/") + name));

  Outcome run = RunKestrix({}, {{"SBBS", "C:\\SBBS"}, {"DOS_DRIVE_C", tree.dir.Str()}}, "4");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.line.starts_with(" \n\r")) << run.line;
  EXPECT_TRUE(run.line.ends_with("4\x1b[0;37;40m\n\r")) << run.line;
  EXPECT_EQ(tree.dir.Read("sbbs/KESTRIX.DIR"), "C:\\FILES\\UP\\\r\nc:\\files\\games\r\n");
  EXPECT_TRUE(tree.dir.Exists("sbbs/SYSTEM.LOG"));
}

TEST(KestrixProcess, TestModeSendsALocalCallersLinesToTheLine) {
  Tree tree;
  PutU16(tree.caller.raw, ExitInfoRecord::kSpeed, 0);
  tree.Write();

  Outcome run = RunKestrix({"/t"}, tree.Env(), "4");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.line.starts_with(" \n\r")) << run.line;
  EXPECT_NE(run.line.find(kPrompt), std::string::npos);
  EXPECT_NE(run.out.find("\xFE TestMode\r\n"), std::string::npos) << run.out;
}

TEST(KestrixProcess, HostFileFaultsAreRuntimeErrors) {
  struct Row {
    const char* what;
    std::function<void(const Tree&)> spoil;
    std::map<std::string, std::string> env;  // on top of the tree's
    const char* named;                       // what the message names
  };
  const Row rows[] = {
      {"missing drop file", [](const Tree& t) { std::filesystem::remove(t.dir / "DORINFO1.DEF"); }, {}, "DORINFO1.DEF"},
      {"one-byte CONFIG.BBS", [](const Tree& t) { t.dir.Write("CONFIG.BBS", "\x01"); }, {}, "CONFIG.BBS"},
      {"unmapped drive", [](const Tree&) {}, {{"SBBS", "Q:\\SBBS"}}, "DOS_DRIVE_Q"},
  };
  for (const auto& r : rows) {
    Tree tree;
    tree.Write();
    r.spoil(tree);
    auto env = tree.Env();
    env["FOSSIL_PORT0"] = "local";
    for (const auto& [name, value] : r.env) env[name] = value;

    Outcome run = RunKestrix({}, env);
    EXPECT_EQ(run.status, 1) << r.what;
    EXPECT_NE(run.err.find(r.named), std::string::npos) << r.what << ": " << run.err;
  }
}

}  // namespace
}  // namespace kx
