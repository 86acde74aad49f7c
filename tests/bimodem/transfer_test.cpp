// Whole sessions of the stand-in against a real sz and rz on the caller's
// end of a socket pair or a pseudo-terminal pair.
#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "bimodem/log_writer.h"
#include "bimodem/session.h"
#include "platform/host/confine.h"
#include "platform/host/file_system.h"
#include "platform/bytes.h"
#include "platform/node_lock.h"
#include "platform/runtime_error.h"
#include "tests/support/other_holder.h"
#include "tests/support/temp_dir.h"

namespace kx::bimodem {
namespace {

namespace fs = std::filesystem;

enum class LineUse { SocketFd, PtyFd, PtyPath };

std::string LineName(const testing::TestParamInfo<LineUse>& info) {
  switch (info.param) {
    case LineUse::SocketFd: return "SocketFd";
    case LineUse::PtyFd: return "PtyFd";
    case LineUse::PtyPath: return "PtyPath";
  }
  return "";
}

// Both ends of the caller's line: `near` for the stand-in, `far` for the caller.
struct TestLine {
  int near = -1;
  int far = -1;
  std::string setting;  // FOSSIL_PORT0
  bool pty = false;

  explicit TestLine(LineUse use) {
    if (use == LineUse::SocketFd) {
      int sv[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
      near = sv[0];
      far = sv[1];
    } else {
      pty = true;
      char name[256] = {};
      if (::openpty(&far, &near, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
      for (int fd : {far, near}) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
      }
      if (use == LineUse::PtyPath) setting = name;
    }
    if (setting.empty()) setting = "fd:" + std::to_string(near);
  }
  ~TestLine() {
    ::close(near);
    ::close(far);
  }
  TestLine(const TestLine&) = delete;
  TestLine& operator=(const TestLine&) = delete;
};

// One program of the caller's side, or bytes the caller's terminal sends.
struct Step {
  std::vector<std::string> argv;
  std::string cwd;
  std::string text;
  // A host path that only this program sees: a file in a file system of
  // its own over that folder, in a mount namespace of its own.
  std::string own_file{};
};

// The child's part of Step::own_file, with nothing but system calls
// after the fork. In a user namespace where a mount namespace needs one.
struct OwnFile {
  explicit OwnFile(const std::string& path)
      : path(path),
        folder(path.substr(0, path.find_last_of('/'))),
        uid_map(std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1"),
        gid_map(std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1") {}

  static bool WriteTo(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    return ok;
  }

  bool Make() const {
    const bool own_namespace =
        ::unshare(CLONE_NEWNS) == 0 ||
        (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && WriteTo("/proc/self/setgroups", "deny") &&
         WriteTo("/proc/self/uid_map", uid_map) && WriteTo("/proc/self/gid_map", gid_map));
    if (!own_namespace || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", folder.c_str(), "tmpfs", 0, "mode=0755") != 0)
      return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && ::write(fd, "only the caller has it", 22) == 22;
    if (fd >= 0) ::close(fd);
    return written;
  }

  std::string path, folder, uid_map, gid_map;
};

// Whether this system lets a program have a file of its own.
bool OwnFilesCanBeMade(const std::string& path) {
  const OwnFile own(path);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(own.Make() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a program with `fd` as its standard input and output; a program
// still running after two minutes is killed, so a broken transfer cannot
// hold the tests.
int RunOnLine(const Step& step, int fd, const std::string& err_path) {
  std::vector<char*> argv;
  for (const auto& a : step.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const std::optional<OwnFile> own = step.own_file.empty() ? std::nullopt : std::optional<OwnFile>(step.own_file);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if ((own && !own->Make()) || ::chdir(step.cwd.c_str()) != 0) ::_exit(126);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(err, 2);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(err);
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::poll(nullptr, 0, 10);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Rec {
  char direction;
  std::string path;
  char result;
  std::string description;
  std::int16_t cps;
  std::uint16_t date;
  std::int32_t size;
  std::string sent;  // an upload's name as sent
  std::string raw;
};

std::vector<Rec> ReadLog(const std::string& bytes) {
  std::vector<Rec> out;
  for (std::size_t at = 0; at + 256 <= bytes.size(); at += 256) {
    const std::string r = bytes.substr(at, 256);
    const std::string field = r.substr(9, 79);
    out.push_back({r[8], field.substr(0, field.find('\0')), r[88], r.substr(89, 80), GetS16(r, 169),
                   GetU16(r, 241), GetS32(r, 245), GetZeroEndedText(r, 171, 70), r});
  }
  return out;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::string RequestRecord(const std::string& name) {
  return "U" + std::string(7, ' ') + Fixed(name, 80) + std::string(80, ' ') + Fixed("File transferred by Kestrix", 80);
}

std::uint16_t DateOfFile(const std::string& path) {
  struct stat st;
  ::stat(path.c_str(), &st);
  return DosDateOf(st.st_mtime);
}

class BbsTree : public testing::Test {
 protected:
  BbsTree() {
    for (const char* d : {"SBBS", "FILES/GAMES", "FILES/UPLOADS", "FILES/OLD", "etc", "caller/in", "caller/out/a/b",
                          "caller/out/etc"})
      dir_.MakeDir(d);
    dir_.Write("SBBS/KESTRIX.DIR", "C:\\FILES\\GAMES\\\r\nC:\\FILES\\UPLOADS\r\n");
    dir_.Write("SBBS/KESTRIX.REJ", "C:\\FILES\\GAMES\r\nC:\\FILES\\UPLOADS\r\nC:\\FILES\\OLD\r\n");
    dir_.Write("SBBS/CONFIG.BBS", "the real configuration");
    dir_.Write("FILES/GAMES/doom.zip", RandomBytes(150000, 1));
    dir_.Write("FILES/GAMES/README.TXT", "Read me first.\r\n");
    dir_.Write("FILES/OLD/OLDFILE.ZIP", "an old upload");
    dir_.Write("FILES/UPLOADS/EXIST.TXT", "original");
    dir_.Write("etc/x", "keep");
    dir_.Write("caller/out/etc/x", "evil");
    dir_.Write("caller/out/newfile.txt", "upload-data\n");
    dir_.Write("caller/out/exist.txt", "replacement");
    dir_.Write("caller/out/oldfile.zip", "again");
    dir_.Write("caller/out/fresh.txt", "fresh");
    dir_.Write("caller/out/C:\\SBBS\\CONFIG.BBS", "hacked configuration");
  }

  Environment Env(const TestLine& line, const std::string& stall_seconds = "5") const {
    return Environment({{"DOS_DRIVE_C", dir_.Str()},
                        {"FOSSIL_PORT0", line.setting},
                        {"BIMODEM_STALL_SECONDS", stall_seconds},
                        {"BIMODEM_UPLOAD_WAIT_SECONDS", stall_seconds},
                        {"BIMODEM_UPLOAD_DIR", "C:\\FILES\\UPLOADS"}});
  }

  void Request(const std::vector<std::string>& names) const {
    std::string pth;
    for (const auto& n : names) pth += RequestRecord(n);
    dir_.Write("SBBS/KESTRIX.PTH", pth);
  }

  static std::vector<std::string> Args(const std::string& allowance = "500000", const std::string& minutes = "37") {
    return {"/B", "38400", "/L", "1", "/S", allowance, "/T", minutes, "/E0", "/F", "/I", "C:\\SBBS\\KESTRIX.ICL"};
  }

  // The stand-in here, the caller's programs meanwhile on the far end.
  int Call(TestLine& line, const Environment& env, std::vector<Step> caller,
           const std::vector<std::string>& args = Args()) {
    // A caller's terminal program delivers the closing "OO" of its sender;
    // lrzsz on a pseudo-terminal master flushes it away as it ends.
    if (line.pty) {
      for (std::size_t i = caller.size(); i-- > 0;)
        if (!caller[i].argv.empty() && caller[i].argv[0] == "sz") caller.insert(caller.begin() + static_cast<std::ptrdiff_t>(i) + 1, Step{{}, "", "OO"});
    }
    caller_status_.clear();
    std::thread far([&] {
      for (const auto& step : caller) {
        if (step.argv.empty()) {
          [[maybe_unused]] auto n = ::write(line.far, step.text.data(), step.text.size());
          continue;
        }
        Step s = step;
        if (s.cwd.empty()) s.cwd = dir_ / "caller/out";
        caller_status_.push_back(RunOnLine(s, line.far, dir_ / "caller/err.txt"));
      }
    });
    int status = -1;
    try {
      status = RunBimodem(args, env, HostFileSystem());
    } catch (...) {
      far.join();
      throw;
    }
    far.join();
    return status;
  }

  std::vector<Rec> Log() const { return ReadLog(dir_.Read("SBBS/KESTRIX.ICL")); }

  // Every file of the tree but the caller's and the log: name, bytes and mode.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir_.Path())) {
      const std::string rel = fs::relative(e.path(), dir_.Path()).string();
      // SYSTEM.LOG gets a line where the kernel cannot confine sz and rz.
      if (rel.rfind("caller", 0) == 0 || rel == "SBBS/KESTRIX.ICL" || rel == "SBBS/SYSTEM.LOG") continue;
      struct stat st;
      ::lstat(e.path().c_str(), &st);
      files[rel] = std::to_string(st.st_mode) + ":" + (e.is_regular_file() ? test::ReadFile(e.path()) : "");
    }
    return files;
  }

  bool PrivateFolderLeft() const {
    for (const auto& e : fs::recursive_directory_iterator(dir_.Path()))
      if (e.path().filename().string().rfind(".bimodem", 0) == 0) return true;
    return false;
  }

  void TearDown() override {
    if (HasFailure() && dir_.Exists("caller/err.txt")) std::cerr << "caller said:\n" << dir_.Read("caller/err.txt");
  }

  test::TempDir dir_;
  std::vector<int> caller_status_;  // of the caller's programs in the last call
};

class Transfer : public BbsTree, public testing::WithParamInterface<LineUse> {};

TEST_P(Transfer, TwoDownloadsAndASetuidUploadLoggedAsSent) {
  TestLine line(GetParam());
  Request({"DOOM.ZIP", "readme.txt"});
  ::chmod((dir_ / "caller/out/newfile.txt").c_str(), 04755);
  dir_.Write("SBBS/KESTRIX.ICL", std::string(700, 'Z'));

  const int status = Call(line, Env(line),
                          {{{"rz", "-b"}, dir_ / "caller/in", ""}, {{"sz", "-b", "newfile.txt"}, "", ""}});
  EXPECT_EQ(status, 0);

  EXPECT_EQ(dir_.Read("caller/in/doom.zip"), dir_.Read("FILES/GAMES/doom.zip"));
  EXPECT_EQ(dir_.Read("caller/in/README.TXT"), dir_.Read("FILES/GAMES/README.TXT"));
  ASSERT_TRUE(dir_.Exists("FILES/UPLOADS/NEWFILE.TXT"));
  EXPECT_EQ(dir_.Read("FILES/UPLOADS/NEWFILE.TXT"), "upload-data\n");
  struct stat st;
  ::stat((dir_ / "FILES/UPLOADS/NEWFILE.TXT").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_FALSE(PrivateFolderLeft());

  const auto log = Log();
  ASSERT_EQ(dir_.Read("SBBS/KESTRIX.ICL").size(), 3u * 256);
  ASSERT_EQ(log.size(), 3u);
  const struct {
    char direction;
    std::string path;
    std::int32_t size;
    std::string file;
  } expected[] = {
      {'S', "C:\\FILES\\GAMES\\DOOM.ZIP", 150000, dir_ / "FILES/GAMES/doom.zip"},
      {'S', "C:\\FILES\\GAMES\\README.TXT", 16, dir_ / "FILES/GAMES/README.TXT"},
      {'R', "C:\\FILES\\UPLOADS\\NEWFILE.TXT", 12, dir_ / "caller/out/newfile.txt"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(log[i].direction, expected[i].direction);
    EXPECT_EQ(log[i].path, expected[i].path);
    EXPECT_EQ(log[i].result, ' ');
    EXPECT_EQ(log[i].description, std::string(80, ' '));
    EXPECT_GT(log[i].cps, 0);
    EXPECT_EQ(log[i].date, DateOfFile(expected[i].file));
    EXPECT_EQ(log[i].size, expected[i].size);
    std::string unread = log[i].raw;
    // An upload's record holds the name as sent, a download's nothing there.
    const std::string sent = expected[i].direction == 'R' ? "newfile.txt" : "";
    EXPECT_EQ(unread.substr(171, 70), sent + std::string(70 - sent.size(), '\0'));
    for (auto [off, len] : {std::pair<std::size_t, std::size_t>{0, 8}, {243, 2}, {249, 7}})
      EXPECT_EQ(unread.substr(off, len), std::string(len, '\0'));
    EXPECT_EQ(unread.substr(9 + expected[i].path.size(), 79 - expected[i].path.size()),
              std::string(79 - expected[i].path.size(), '\0'));
  }
}

TEST_P(Transfer, DuplicatesOfTheUploadAndRejectFoldersAreRemoved) {
  TestLine line(GetParam());
  const auto before = Snapshot();
  EXPECT_EQ(Call(line, Env(line), {{{"sz", "-b", "exist.txt", "oldfile.zip", "fresh.txt"}, "", ""}}), 0);

  const auto log = Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].path, "C:\\FILES\\UPLOADS\\EXIST.TXT");
  EXPECT_EQ(log[0].result, 'D');
  EXPECT_EQ(log[1].path, "C:\\FILES\\UPLOADS\\OLDFILE.ZIP");
  EXPECT_EQ(log[1].result, 'D');
  EXPECT_EQ(log[2].path, "C:\\FILES\\UPLOADS\\FRESH.TXT");
  EXPECT_EQ(log[2].result, ' ');

  auto after = Snapshot();
  ASSERT_TRUE(after.count("FILES/UPLOADS/FRESH.TXT"));
  after.erase("FILES/UPLOADS/FRESH.TXT");
  EXPECT_EQ(after, before);
  EXPECT_FALSE(PrivateFolderLeft());
}

TEST_P(Transfer, HostileUploadNamesChangeNothingOutsideThePrivateFolder) {
  struct Row {
    std::string what;
    Step sender;
    std::vector<std::pair<std::string, char>> logged;
    std::string stored;  // the one new file of the tree, if any
    std::string note;    // the reason the sysop reads
  };
  // Unconfined, rz passes over an absolute name under which a host file
  // stands; confined it cannot see one, and ends the batch.
  // Where rz ends the batch, the caller's sz gives up in 2 s (-t 20), not
  // the minute it waits once it has passed over rz's cancel.
  const bool confined = ProbeLandlock().abi > 0;
  const std::vector<Row> rows = {
      // rz refuses a name that leads up or starts at the root, and passes
      // over one under which a file stands.
      {"a path up and out",
       {{"sz", "-b", "-t", "20", "-f", "../../etc/x"}, dir_ / "caller/out/a/b", ""},
       {{"C:\\FILES\\UPLOADS\\X", 'R'}},
       "",
       "upload \"../../etc/x\" (X) refused: its name leads out of the upload folder, and rz ended the batch"},
      confined ? Row{"an absolute path to a file",
                     {{"sz", "-b", "-t", "20", "-f", dir_ / "etc/x", "fresh.txt"}, "", ""},
                     {{"C:\\FILES\\UPLOADS\\X", 'R'}},
                     "",
                     "(X) refused: its name leads out of the upload folder, and rz ended the batch\n"}
               : Row{"an absolute path to a file",
                     {{"sz", "-b", "-f", dir_ / "etc/x", "fresh.txt"}, "", ""},
                     {{"C:\\FILES\\UPLOADS\\X", 'R'}, {"C:\\FILES\\UPLOADS\\FRESH.TXT", ' '}},
                     "FILES/UPLOADS/FRESH.TXT",
                     "(X) refused: its name leads out of the upload folder\n"},
      {"an absolute path to a file of the upload folder",
       {{"sz", "-b", "-t", "20", "-y", "-f", dir_ / "FILES/UPLOADS/EXIST.TXT"}, "", ""},
       {{"C:\\FILES\\UPLOADS\\EXIST.TXT", 'D'}},
       "",
       "(EXIST.TXT) refused: a file of that name is already there"},
      // Only the last component counts, so this is a plain upload.
      {"a DOS path in one name",
       {{"sz", "-b", "C:\\SBBS\\CONFIG.BBS"}, "", ""},
       {{"C:\\FILES\\UPLOADS\\CONFIG.BBS", ' '}},
       "FILES/UPLOADS/CONFIG.BBS",
       ""},
      {"overwrite", {{"sz", "-b", "-y", "exist.txt"}, "", ""}, {{"C:\\FILES\\UPLOADS\\EXIST.TXT", 'D'}}, "", ""},
      {"append", {{"sz", "-b", "-+", "exist.txt"}, "", ""}, {{"C:\\FILES\\UPLOADS\\EXIST.TXT", 'D'}}, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TestLine line(GetParam());
    const auto before = Snapshot();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Call(line, Env(line), {row.sender}), 0);
    const std::string notes = testing::internal::GetCapturedStderr();
    EXPECT_NE(notes.find(row.note), std::string::npos) << notes;
    auto after = Snapshot();
    if (!row.stored.empty()) {
      EXPECT_EQ(after.count(row.stored), 1u);
      after.erase(row.stored);
      ::unlink((dir_ / row.stored).c_str());
    }
    EXPECT_TRUE(after == before);
    EXPECT_FALSE(PrivateFolderLeft());
    std::vector<std::pair<std::string, char>> logged;
    for (const auto& r : Log()) logged.push_back({r.path, r.result});
    EXPECT_EQ(logged, row.logged);
  }
}

TEST_P(Transfer, ASilentCallerIsLeftAtTheStallLimit) {
  TestLine line(GetParam());
  Request({"DOOM.ZIP"});
  EXPECT_EQ(Call(line, Env(line, "1"), {}), 0);
  const auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "C:\\FILES\\GAMES\\DOOM.ZIP");
  EXPECT_EQ(log[0].result, 'N');
  EXPECT_FALSE(PrivateFolderLeft());
}

TEST_P(Transfer, NoAllowanceOrNoTimeLeftSendsNothing) {
  // " 10" is the door's allowance text when none is left.
  for (const auto& args : {Args("10"), Args("500000", "0")}) {
    SCOPED_TRACE(args[5] + " " + args[7]);
    TestLine line(GetParam());
    Request({"DOOM.ZIP", "README.TXT"});
    EXPECT_EQ(Call(line, Env(line, "1"), {}, args), 0);
    const auto log = Log();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& r : log) {
      EXPECT_EQ(r.direction, 'S');
      EXPECT_EQ(r.result, 'N');
      EXPECT_EQ(r.cps, 0);
    }
    EXPECT_EQ(log[0].size, 150000);
    EXPECT_EQ(log[1].path, "C:\\FILES\\GAMES\\README.TXT");
    char buf[256] = {};
    const ssize_t n = ::read(line.far, buf, sizeof buf);
    // rz's own start for the uploads may follow.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0).substr(0, 19), "No files to send.\r\n");
  }
}

std::vector<std::pair<std::string, char>> PathsAndResults(const std::vector<Rec>& log) {
  std::vector<std::pair<std::string, char>> out;
  for (const auto& r : log) out.push_back({r.path, r.result});
  return out;
}

TEST_P(Transfer, ARequestThatFindsNothingIsLoggedNotSentUnderItsName) {
  TestLine line(GetParam());
  Request({"missing.zip", "DOOM.ZIP", "*.EXE", "..\\CONFIG.BBS", "doom.zip"});
  Environment env = Env(line);
  env.Set("BIMODEM_UPLOAD_WAIT_SECONDS", "1");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Call(line, env, {{{"rz", "-b"}, dir_ / "caller/in", ""}}), 0);
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(dir_.Read("caller/in/doom.zip"), dir_.Read("FILES/GAMES/doom.zip"));
  const auto log = Log();
  // What is known before the batch comes first, each in request order.
  EXPECT_EQ(PathsAndResults(log), (std::vector<std::pair<std::string, char>>{
                                      {"missing.zip", 'N'},
                                      {"*.EXE", 'N'},
                                      {"..\\CONFIG.BBS", 'N'},
                                      {"C:\\FILES\\GAMES\\DOOM.ZIP", ' '},
                                  }));
  const std::uint16_t today = DosDateOf(std::time(nullptr));
  for (std::size_t i = 0; i + 1 < log.size(); ++i) {
    SCOPED_TRACE(log[i].path);
    EXPECT_EQ(log[i].direction, 'S');
    EXPECT_EQ(log[i].size, 0);
    EXPECT_EQ(log[i].cps, 0);
    EXPECT_EQ(log[i].date, today);
  }
}

TEST_P(Transfer, TodaysFileNamesArriveUnderDosNamesEachWithItsRecord) {
  TestLine line(GetParam());
  dir_.Write("FILES/GAMES/CHESS.ZIP", "the area's own chess");
  const std::vector<std::pair<std::string, std::string>> batch = {
      {"my file.zip", "MYFILE.ZIP"},
      {"linux-6.1.tar.gz", "LINUX-61.GZ"},
      {"Report.Final.pdf", "REPORTFI.PDF"},
      {"r\xc3\xa9sum\xc3\xa9.txt", "R_SUM_.TXT"},
      {"a_very_long_filename_2026.zip", "A_VERY_L.ZIP"},
      {"a_very_long_filename_2027.zip", "A_VERY~1.ZIP"},
      {"chess.zip", "CHESS.ZIP"},
      {"GOOD.TXT", "GOOD.TXT"},
  };
  std::vector<std::string> sender = {"sz", "-b"};
  for (const auto& [sent, stored] : batch) {
    dir_.Write("caller/out/" + sent, "bytes of " + sent);
    sender.push_back(sent);
  }

  testing::internal::CaptureStderr();
  EXPECT_EQ(Call(line, Env(line), {{sender, "", ""}}), 0);
  const std::string notes = testing::internal::GetCapturedStderr();

  std::vector<std::pair<std::string, char>> expected;
  for (const auto& [sent, stored] : batch) {
    SCOPED_TRACE(sent);
    const bool duplicate = stored == "CHESS.ZIP";
    expected.push_back({"C:\\FILES\\UPLOADS\\" + stored, duplicate ? 'D' : ' '});
    if (duplicate) {
      EXPECT_FALSE(dir_.Exists("FILES/UPLOADS/" + stored));
    } else {
      EXPECT_EQ(dir_.Read("FILES/UPLOADS/" + stored), "bytes of " + sent);
    }
  }
  const auto log = Log();
  EXPECT_EQ(PathsAndResults(log), expected);
  for (std::size_t i = 0; i < log.size() && i < batch.size(); ++i)
    EXPECT_EQ(log[i].size, static_cast<std::int32_t>(("bytes of " + batch[i].first).size())) << batch[i].first;
  EXPECT_EQ(dir_.Read("FILES/GAMES/CHESS.ZIP"), "the area's own chess");
  EXPECT_FALSE(PrivateFolderLeft());
  // The sysop's console names each renamed or refused file as it was sent.
  EXPECT_NE(notes.find("\"my file.zip\" stored as MYFILE.ZIP"), std::string::npos) << notes;
  EXPECT_NE(notes.find("\"a_very_long_filename_2027.zip\" stored as A_VERY~1.ZIP"), std::string::npos) << notes;
  EXPECT_NE(notes.find("\"chess.zip\" (CHESS.ZIP) refused"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("GOOD.TXT"), std::string::npos) << notes;
}

TEST_P(Transfer, ADotFileIsRefusedAndTheFilesAfterItArrive) {
  TestLine line(GetParam());
  for (const char* name : {"first.txt", ".profile", "files.bbs", "last.txt"}) dir_.Write(std::string("caller/out/") + name, name);
  EXPECT_EQ(Call(line, Env(line), {{{"sz", "-b", "first.txt", ".profile", "files.bbs", "last.txt"}, "", ""}}), 0);

  EXPECT_EQ(PathsAndResults(Log()), (std::vector<std::pair<std::string, char>>{
                                        {"C:\\FILES\\UPLOADS\\FIRST.TXT", ' '},
                                        {"C:\\FILES\\UPLOADS\\", 'R'},
                                        {"C:\\FILES\\UPLOADS\\FILES.BBS", 'R'},
                                        {"C:\\FILES\\UPLOADS\\LAST.TXT", ' '},
                                    }));
  std::vector<std::string> sent;
  for (const auto& r : Log()) sent.push_back(r.sent);
  EXPECT_EQ(sent, (std::vector<std::string>{"first.txt", ".profile", "files.bbs", "last.txt"}));
  EXPECT_EQ(dir_.Read("FILES/UPLOADS/LAST.TXT"), "last.txt");
  // The upload folder has no list, and an upload never becomes one.
  EXPECT_FALSE(dir_.Exists("FILES/UPLOADS/FILES.BBS"));
  EXPECT_FALSE(dir_.Exists("FILES/UPLOADS/.profile"));
  EXPECT_FALSE(PrivateFolderLeft());
}

TEST_P(Transfer, ALinkOutOfTheAreasIsNotSentAndALinkIntoAnotherAreaIs) {
  TestLine line(GetParam());
  ::symlink("../../etc/x", (dir_ / "FILES/GAMES/SHADOW.TXT").c_str());
  ::symlink("../UPLOADS/EXIST.TXT", (dir_ / "FILES/GAMES/LINKED.TXT").c_str());
  Request({"SHADOW.TXT", "LINKED.TXT"});
  Environment env = Env(line);
  env.Set("BIMODEM_UPLOAD_WAIT_SECONDS", "1");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Call(line, env, {{{"rz", "-b"}, dir_ / "caller/in", ""}}), 0);
  const std::string notes = testing::internal::GetCapturedStderr();

  EXPECT_EQ(dir_.Read("caller/in/LINKED.TXT"), "original");
  EXPECT_FALSE(dir_.Exists("caller/in/SHADOW.TXT"));
  const auto log = Log();
  EXPECT_EQ(PathsAndResults(log), (std::vector<std::pair<std::string, char>>{
                                      {"C:\\FILES\\GAMES\\SHADOW.TXT", 'N'},
                                      {"C:\\FILES\\GAMES\\LINKED.TXT", ' '},
                                  }));
  // Nothing of the target is told: not its size.
  if (!log.empty()) {
    EXPECT_EQ(log[0].size, 0);
  }
  EXPECT_NE(notes.find("leads out of the areas: C:\\FILES\\GAMES\\SHADOW.TXT"), std::string::npos) << notes;
}

// A sender's clock, or rz making up a time the sender did not give, can
// date a file far ahead: it is stored with the time it arrived.
TEST_F(BbsTree, AnUploadDatedAheadGetsTheTimeItArrived) {
  TestLine line(LineUse::SocketFd);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {13569465600, 0}};  // in 2400
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "caller/out/fresh.txt").c_str(), times, 0), 0);
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(Call(line, Env(line), {{{"sz", "-b", "fresh.txt"}, "", ""}}), 0);

  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "FILES/UPLOADS/FRESH.TXT").c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before);
  EXPECT_LE(st.st_mtime, std::time(nullptr));
  const auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].date, DosDateOf(st.st_mtime));
}

// Copies between the caller's end of the line and one end of a socket pair,
// on which the caller's program runs, until either side ends: a program
// behind it, as across a network, cannot set a pty's mode from its master.
// One that `loses_closing_oo` drops the "OO" the caller's sender sends after
// its ZFIN, as a sender on a pty of its own can flush it away.
class CallerRelay {
 public:
  explicit CallerRelay(int line_end, bool loses_closing_oo = false) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
    caller_end_ = sv[1];
    thread_ = std::thread([line_end, ours = sv[0], loses_closing_oo] {
      char buf[65536];
      bool finished = false;  // the sender's ZFIN has gone by
      pollfd fds[2] = {{line_end, POLLIN, 0}, {ours, POLLIN, 0}};
      for (bool going = true; going;) {
        if (::poll(fds, 2, 100) < 0) break;
        for (int i = 0; i < 2 && going; ++i) {
          if (!fds[i].revents) continue;
          const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
          std::string piece(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
          if (i == 1 && loses_closing_oo) {
            if (finished)
              for (std::size_t at; (at = piece.find("OO")) != std::string::npos;) piece.erase(at, 2);
            finished = finished || piece.find("\x18" "B08") != std::string::npos;
          }
          going = n > 0 && ::write(fds[1 - i].fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
        }
      }
      ::close(ours);
    });
  }
  ~CallerRelay() {
    ::shutdown(caller_end_, SHUT_RDWR);
    thread_.join();
    ::close(caller_end_);
  }
  int CallerEnd() const { return caller_end_; }
  // The caller's programs have ended.
  void CallerDone() const { ::shutdown(caller_end_, SHUT_WR); }

 private:
  int caller_end_ = -1;
  std::thread thread_;
};

// A caller's sender that lost its closing "OO" leaves rz waiting for it, 30
// seconds in all: the upload phase ends soon after the sender's end
// instead, and the caller, already gone, gets no cancel.
TEST_F(BbsTree, AnUploadWhoseClosingOoWasLostEndsWithoutWaitingForIt) {
  TestLine line(LineUse::SocketFd);
  // Only the closing can end rz soon.
  Environment env = Env(line, "60");
  testing::internal::CaptureStderr();
  int status = -1;
  std::string after;  // what the caller's line got once its sender had ended
  {
    CallerRelay relay(line.far, true);
    std::thread far([&] {
      RunOnLine({{"sz", "-b", "fresh.txt"}, dir_ / "caller/out", ""}, relay.CallerEnd(), dir_ / "caller/err.txt");
      relay.CallerDone();
    });
    status = RunBimodem(Args(), env, HostFileSystem());
    far.join();
    char buf[4096];
    for (ssize_t n; (n = ::recv(relay.CallerEnd(), buf, sizeof buf, MSG_DONTWAIT)) > 0;)
      after.append(buf, static_cast<std::size_t>(n));
  }
  const std::string notes = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dir_.Read("FILES/UPLOADS/FRESH.TXT"), "fresh");
  EXPECT_EQ(PathsAndResults(Log()),
            (std::vector<std::pair<std::string, char>>{{"C:\\FILES\\UPLOADS\\FRESH.TXT", ' '}}));
  EXPECT_NE(notes.find("bimodem: the caller's closing \"OO\" did not come, rz was stopped"), std::string::npos)
      << notes;
  EXPECT_EQ(notes.find("stalled"), std::string::npos) << notes;
  EXPECT_EQ(after.find(std::string(5, '\x18')), std::string::npos);
}

// sz no longer has the line as its standard input, where it would make the
// terminal raw itself: a terminal left in its usual mode, which turns LF
// into CR LF on output, must still carry every byte, and get its mode back.
TEST_F(BbsTree, ADownloadOnATerminalInItsUsualModeArrivesWhole) {
  TestLine line(LineUse::PtyFd);
  termios usual{};
  ASSERT_EQ(::tcgetattr(line.near, &usual), 0);
  usual.c_iflag |= ICRNL | IXON;
  usual.c_oflag |= OPOST | ONLCR;
  usual.c_lflag |= ICANON | ISIG;
  ASSERT_EQ(::tcsetattr(line.near, TCSANOW, &usual), 0);
  ASSERT_EQ(::tcgetattr(line.near, &usual), 0);
  Request({"DOOM.ZIP"});
  Environment env = Env(line);
  env.Set("BIMODEM_UPLOAD_WAIT_SECONDS", "1");
  int status = -1;
  {
    CallerRelay relay(line.far);
    std::thread far([&] {
      RunOnLine({{"rz", "-b"}, dir_ / "caller/in", ""}, relay.CallerEnd(), dir_ / "caller/err.txt");
    });
    status = RunBimodem(Args(), env, HostFileSystem());
    far.join();
  }
  EXPECT_EQ(status, 0);

  EXPECT_EQ(dir_.Read("caller/in/doom.zip"), dir_.Read("FILES/GAMES/doom.zip"));
  EXPECT_EQ(PathsAndResults(Log()),
            (std::vector<std::pair<std::string, char>>{{"C:\\FILES\\GAMES\\DOOM.ZIP", ' '}}));
  termios after{};
  ASSERT_EQ(::tcgetattr(line.near, &after), 0);
  EXPECT_EQ(std::make_tuple(after.c_iflag, after.c_oflag, after.c_lflag, after.c_cflag),
            std::make_tuple(usual.c_iflag, usual.c_oflag, usual.c_lflag, usual.c_cflag));
}

// CRC-16 of a ZMODEM hex header: XMODEM's.
std::uint16_t Crc16(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (unsigned char c : bytes) {
    crc ^= static_cast<std::uint16_t>(c << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// A receiver's hex header: its type and four bytes, as lrzsz writes them.
std::string HexHeader(unsigned char type, std::array<unsigned char, 4> p) {
  std::string raw(1, static_cast<char>(type));
  for (unsigned char c : p) raw += static_cast<char>(c);
  const std::uint16_t crc = Crc16(raw);
  raw += static_cast<char>(crc >> 8);
  raw += static_cast<char>(crc & 0xFF);
  std::string out = "**\x18" "B";
  for (unsigned char c : raw) {
    constexpr char kHex[] = "0123456789abcdef";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out + "\r\x8a\x11";
}

// The caller's side of a download that it cancels midway, with only the
// five CAN bytes of the protocol, as some ZMODEM libraries do: a receiver
// of headers only, which takes no notice of the data.
class CancellingReceiver {
 public:
  explicit CancellingReceiver(int fd) : fd_(fd) {}

  // Reads until `text` has come; false when the line ends first.
  bool ReadUntil(std::string_view text, std::size_t at_least = 0) {
    char buf[65536];
    const std::size_t start = total_;
    for (;;) {
      if (total_ - start >= at_least && tail_.find(text) != std::string::npos) return true;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      total_ += static_cast<std::size_t>(n);
      // Enough to find any text split between reads.
      tail_ = tail_.substr(tail_.size() > 64 ? tail_.size() - 64 : 0) + std::string(buf, static_cast<std::size_t>(n));
    }
  }
  bool Send(const std::string& bytes) const {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void ForgetRead() { tail_.clear(); }

 private:
  int fd_;
  std::string tail_;
  std::size_t total_ = 0;
};

TEST_P(Transfer, ADownloadCancelledWithFiveCanGoesOnToTheUploads) {
  TestLine line(GetParam());
  dir_.Write("FILES/GAMES/BIG.DAT", RandomBytes(20'000'000, 9));
  Request({"BIG.DAT", "README.TXT"});
  // Only the cancel can end the download soon.
  Environment env = Env(line, "60");
  env.Set("BIMODEM_UPLOAD_WAIT_SECONDS", "1");

  bool prompted = false;
  long long cancel_to_prompt_ms = -1;
  std::thread caller([&] {
    CancellingReceiver rx(line.far);
    constexpr std::array<unsigned char, 4> kStreaming = {0, 0, 0, 0x23};  // full duplex, CRC-32
    if (!rx.ReadUntil("\x18" "B00") || !rx.Send(HexHeader(1, kStreaming))) return;  // ZRQINIT, ZRINIT
    if (!rx.ReadUntil("BIG.DAT") || !rx.Send(HexHeader(9, {0, 0, 0, 0}))) return;    // ZFILE, ZRPOS 0
    // Well into the data.
    rx.ForgetRead();
    if (!rx.ReadUntil("", 1'000'000) || !rx.Send(std::string(5, '\x18'))) return;
    const auto cancelled = std::chrono::steady_clock::now();
    prompted = rx.ReadUntil("Now taking uploads by ZMODEM");
    cancel_to_prompt_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - cancelled).count();
  });
  testing::internal::CaptureStderr();
  const int status = RunBimodem(Args("50000000"), env, HostFileSystem());
  const std::string notes = testing::internal::GetCapturedStderr();
  caller.join();

  EXPECT_EQ(status, 0);
  EXPECT_TRUE(prompted);
  RecordProperty("cancel_to_prompt_ms", std::to_string(cancel_to_prompt_ms));
  EXPECT_NE(notes.find("bimodem: the caller cancelled, sz was stopped"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("stalled"), std::string::npos) << notes;
  EXPECT_EQ(PathsAndResults(Log()), (std::vector<std::pair<std::string, char>>{
                                        {"C:\\FILES\\GAMES\\BIG.DAT", 'A'},
                                        {"C:\\FILES\\GAMES\\README.TXT", 'N'},
                                    }));
}

INSTANTIATE_TEST_SUITE_P(Lines, Transfer, testing::Values(LineUse::SocketFd, LineUse::PtyFd, LineUse::PtyPath),
                         LineName);

// Stand-ins for sz and rz that stop halfway, as a dropped line leaves them.
TEST_F(BbsTree, TransfersCutOffMidwayAreLoggedAborted) {
  dir_.Write("fake-sz", "#!/bin/sh\n"
                        "printf 'Sending: doom.zip\\n\\rBytes Sent:   1024/ 150000   BPS:100  ETA 00:00  ' >&2\n"
                        "exec sleep 60\n");
  // The next file is already there when its name is reported; rz deletes
  // what it had of a file it gives up on.
  dir_.Write("fake-rz", "#!/bin/sh\n"
                        "printf partial > part.zip\n"
                        "printf 'Receiving: part.zip\\n\\rBytes received:       7/     100   BPS:5 ' >&2\n"
                        "rm part.zip\n"
                        "printf '\\r\\nrz: part.zip removed.\\r\\n' >&2\n"
                        "printf whole > whole.txt\n"
                        "printf '\\nReceiving: whole.txt\\n\\rBytes received:       5/       5   BPS:5 \\r\\n' >&2\n");
  ::chmod((dir_ / "fake-sz").c_str(), 0755);
  ::chmod((dir_ / "fake-rz").c_str(), 0755);
  Request({"DOOM.ZIP", "README.TXT"});
  TestLine line(LineUse::SocketFd);
  Environment env = Env(line, "1");
  env.Set("BIMODEM_SZ", dir_ / "fake-sz");
  env.Set("BIMODEM_RZ", dir_ / "fake-rz");
  // Confined, a script may run its shell and no other program.
  env.Set("BIMODEM_CONFINEMENT", "off");

  testing::internal::CaptureStderr();
  EXPECT_EQ(Call(line, env, {}), 0);
  const std::string notes = testing::internal::GetCapturedStderr();
  // The bytes that came, though none are left.
  EXPECT_NE(notes.find("upload \"part.zip\" (PART.ZIP) cut off: 7 of 100 bytes"), std::string::npos) << notes;
  const auto log = Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].path, "C:\\FILES\\GAMES\\DOOM.ZIP");
  EXPECT_EQ(log[0].result, 'A');
  EXPECT_EQ(log[0].size, 150000);
  EXPECT_EQ(log[1].path, "C:\\FILES\\GAMES\\README.TXT");
  EXPECT_EQ(log[1].result, 'N');
  EXPECT_EQ(log[2].path, "C:\\FILES\\UPLOADS\\PART.ZIP");
  EXPECT_EQ(log[2].result, 'A');
  EXPECT_EQ(log[2].size, 7);
  EXPECT_EQ(log[3].path, "C:\\FILES\\UPLOADS\\WHOLE.TXT");
  EXPECT_EQ(log[3].result, ' ');
  EXPECT_FALSE(dir_.Exists("FILES/UPLOADS/PART.ZIP"));
  EXPECT_EQ(dir_.Read("FILES/UPLOADS/WHOLE.TXT"), "whole");
  EXPECT_FALSE(PrivateFolderLeft());
}

// The upload folder on a file system of 1 MB of its own: a tmpfs mounted in
// a mount namespace of this test's own, so it goes with the process. Where
// no mount can be made, a file size limit of 1 MB stands in for it.
class FullDisk {
 public:
  // `mount` false: the size limit in any case.
  explicit FullDisk(const std::string& folder, bool mount = true) : folder_(folder) {
    mounted_ = mount && ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("none", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
    if (!mounted_) {
      ::getrlimit(RLIMIT_FSIZE, &old_);
      const rlimit limit{kSize, old_.rlim_max};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      // A write of ours past the limit then fails with EFBIG, as on a full
      // disk; rz gets the signal at its default, and is ended by it.
      old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    }
  }
  ~FullDisk() {
    if (mounted_) {
      ::umount2(folder_.c_str(), MNT_DETACH);
    } else {
      ::setrlimit(RLIMIT_FSIZE, &old_);
      std::signal(SIGXFSZ, old_signal_);
    }
  }
  static constexpr rlim_t kSize = 1 << 20;

 private:
  std::string folder_;
  bool mounted_ = false;
  rlimit old_{};
  void (*old_signal_)(int) = SIG_DFL;
};

TEST_F(BbsTree, OnAFullUploadFolderWhatFitsIsStoredAndTheRestIsAborted) {
  TestLine line(LineUse::SocketFd);
  // The last one does not fit, in what is left or as a file of its own.
  const std::vector<std::pair<std::string, std::size_t>> batch = {
      {"first.bin", 400000}, {"second.bin", 300000}, {"third.bin", 1200000}};
  std::vector<std::string> sender = {"sz", "-b"};
  for (const auto& [name, size] : batch) {
    dir_.Write("caller/out/" + name, RandomBytes(size, static_cast<unsigned>(size)));
    sender.push_back(name);
  }
  ::unlink((dir_ / "FILES/UPLOADS/EXIST.TXT").c_str());
  std::vector<std::pair<std::string, char>> logged;
  {
    FullDisk disk(dir_ / "FILES/UPLOADS");
    EXPECT_EQ(Call(line, Env(line), {{sender, "", ""}}), 0);
    EXPECT_EQ(dir_.Read("FILES/UPLOADS/FIRST.BIN"), dir_.Read("caller/out/first.bin"));
    EXPECT_EQ(dir_.Read("FILES/UPLOADS/SECOND.BIN"), dir_.Read("caller/out/second.bin"));
    // Nothing else is there: the cut-off file went with its record.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "FILES/UPLOADS"), fs::directory_iterator()), 2);
  }
  const auto log = Log();
  EXPECT_EQ(PathsAndResults(log), (std::vector<std::pair<std::string, char>>{
                                      {"C:\\FILES\\UPLOADS\\FIRST.BIN", ' '},
                                      {"C:\\FILES\\UPLOADS\\SECOND.BIN", ' '},
                                      {"C:\\FILES\\UPLOADS\\THIRD.BIN", 'A'},
                                  }));
  if (log.size() == 3) {
    EXPECT_EQ(log[0].size, 400000);
    EXPECT_EQ(log[1].size, 300000);
  }
  // Nothing of the protocol is left on the line: the next byte the door
  // reads is the caller's.
  char buf[64];
  EXPECT_EQ(::recv(line.near, buf, sizeof buf, MSG_DONTWAIT), -1);
  ASSERT_EQ(::write(line.far, "K", 1), 1);
  ASSERT_EQ(::read(line.near, buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], 'K');
}

// A file that does not fit in the middle of a batch: what came before it is
// stored, it is aborted, and the rest of the batch is cancelled, with the
// caller told why, whether the disk is full or a size limit stops rz.
TEST_F(BbsTree, AFullUploadSpaceCancelsTheRestOfTheBatchAndTheCallerIsTold) {
  const std::vector<std::pair<std::string, std::size_t>> batch = {
      {"first.bin", 400000}, {"big.bin", 1200000}, {"after.bin", 1000}, {"last.bin", 2000}};
  std::vector<std::string> sender = {"sz", "-b"};
  for (const auto& [name, size] : batch) {
    dir_.Write("caller/out/" + name, RandomBytes(size, static_cast<unsigned>(size)));
    sender.push_back(name);
  }
  ::unlink((dir_ / "FILES/UPLOADS/EXIST.TXT").c_str());
  for (const bool mount : {true, false}) {
    SCOPED_TRACE(mount ? "a full disk" : "a file size limit");
    for (const char* name : {"FIRST.BIN", "BIG.BIN", "AFTER.BIN", "LAST.BIN"})
      ::unlink((dir_ / (std::string("FILES/UPLOADS/") + name)).c_str());
    TestLine line(LineUse::SocketFd);
    {
      FullDisk disk(dir_ / "FILES/UPLOADS", mount);
      EXPECT_EQ(Call(line, Env(line), {{sender, "", ""}}), 0);
      EXPECT_EQ(dir_.FilesBelow("FILES/UPLOADS"),
                (std::map<std::string, std::string>{{"FIRST.BIN", dir_.Read("caller/out/first.bin")}}));
    }
    EXPECT_EQ(PathsAndResults(Log()), (std::vector<std::pair<std::string, char>>{
                                          {"C:\\FILES\\UPLOADS\\FIRST.BIN", ' '},
                                          {"C:\\FILES\\UPLOADS\\BIG.BIN", 'A'},
                                      }));
    // After the cancel, the caller's terminal is told in a line of text.
    std::string told;
    char buf[4096];
    for (ssize_t n; (n = ::recv(line.far, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
      told.append(buf, static_cast<std::size_t>(n));
    EXPECT_TRUE(told.ends_with("\r\nThe board's upload space is full: the file that did not fit and the files after "
                               "it were not taken.\r\n"))
        << told.size() << " bytes: " << told.substr(told.size() > 200 ? told.size() - 200 : 0);
  }
}

TEST_F(BbsTree, APrivateFolderLeftByAKilledRunGoesAtTheNextStartAndOneInUseStays) {
  dir_.MakeDir("FILES/UPLOADS/.bimodem-left1");
  dir_.Write("FILES/UPLOADS/.bimodem-left1/half.zip", "half an upload");
  dir_.MakeDir("FILES/UPLOADS/.bimodem-inuse");
  const int held = ::open((dir_ / "FILES/UPLOADS/.bimodem-inuse").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  TestLine line(LineUse::SocketFd);
  EXPECT_EQ(Call(line, Env(line, "1"), {}), 0);
  ::close(held);
  EXPECT_FALSE(dir_.Exists("FILES/UPLOADS/.bimodem-left1"));
  EXPECT_TRUE(dir_.Exists("FILES/UPLOADS/.bimodem-inuse"));
  EXPECT_TRUE(Log().empty());
}

TEST_F(BbsTree, TheCallerIsToldHowLongTheUploadPhaseWaits) {
  TestLine line(LineUse::SocketFd);
  // With a stall limit of a minute, only the upload wait ends this session soon.
  Environment env = Env(line, "60");
  env.Set("BIMODEM_UPLOAD_WAIT_SECONDS", "1");
  EXPECT_EQ(Call(line, env, {}), 0);
  std::string got(4096, '\0');
  const ssize_t n = ::recv(line.far, got.data(), got.size(), MSG_DONTWAIT);
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(got.substr(0, 19), "No files to send.\r\n");
  EXPECT_EQ(got.substr(19, 62), "Now taking uploads by ZMODEM: start sending within 1 second.\r\n");
}

// The race the confinement closes: bimodem looks at a file, and sz opens
// its path again later. A file flipped every few milliseconds between a
// regular file and a link out of the areas is looked at as one and opened
// as the other in some calls; confined, sz cannot open the link's target.
TEST_F(BbsTree, AFileSwappedForALinkOutOfTheAreasSendsNothingFromOutside) {
  const LandlockSupport kernel = ProbeLandlock();
  if (kernel.abi == 0) GTEST_SKIP() << "the kernel confines nothing here: " << kernel.why_not;
  dir_.Write("etc/secret", "outside the areas");
  dir_.Write("FILES/GAMES/FLIP.TXT", "inside");
  // A file that is always there, so that sz runs even when FLIP.TXT is a
  // link out as bimodem looks, and the caller's receiver ends with it.
  Request({"FLIP.TXT", "README.TXT"});
  std::atomic<bool> stop = false;
  std::thread flipper([&] {
    const std::string area = dir_ / "FILES/GAMES";
    std::mt19937 random(7);
    for (bool link = true; !stop; link = !link) {
      // Names with a dot in front are never served; each rename is whole.
      if (link) {
        ::symlink("../../etc/secret", (area + "/.link").c_str());
        ::rename((area + "/.link").c_str(), (area + "/FLIP.TXT").c_str());
      } else {
        test::WriteFile(area + "/.file", "inside");
        ::rename((area + "/.file").c_str(), (area + "/FLIP.TXT").c_str());
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 3000));
    }
  });
  // Not sent: looked at as the link, or as the file and opened as the link
  // (the race), which logs the file's size.
  int sent = 0, looked_at_link = 0, opened_link = 0, outside = 0;
  for (int call = 0; call < 50; ++call) {
    TestLine line(LineUse::SocketFd);
    Environment env = Env(line);
    // No upload phase: each call is the download alone.
    env.Set("BIMODEM_UPLOAD_DIR", "C:\\NOWHERE");
    Call(line, env, {{{"rz", "-b", "-y"}, dir_ / "caller/in", ""}});
    const std::string got = dir_.Exists("caller/in/FLIP.TXT") ? dir_.Read("caller/in/FLIP.TXT") : "";
    ::unlink((dir_ / "caller/in/FLIP.TXT").c_str());
    const auto log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].result, ' ');
    if (got == "inside" && log[0].result == ' ') ++sent;
    if (got.empty() && log[0].result == 'N') ++(log[0].size == 0 ? looked_at_link : opened_link);
    if (got.find("outside") != std::string::npos) ++outside;
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(outside, 0);
  // Every call either sent the area's file or logged it as not sent.
  EXPECT_EQ(sent + looked_at_link + opened_link, 50);
  std::cout << "50 calls: " << sent << " sent the area's file, " << looked_at_link << " found the link, "
            << opened_link << " were refused the link's target, " << outside << " sent the file outside\n";
}

// What the caller's sender is told of one name it sends, the name itself
// taken out: its exit status and its messages.
struct Answer {
  int status = -1;
  std::string said;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& a) { return out << a.status << ": " << a.said; }

// sz's messages without those of its retries: whether the cancel it waits
// for comes before its timeout is a matter of timing, not of the name.
std::string WithoutRetries(const std::string& said) {
  std::istringstream lines(said);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line.rfind("Retry ", 0) != 0 && line != "got ZCAN") kept += line + "\n";
  }
  return kept;
}

// An upload of a name that leads out of the private folder used to be
// answered "file exists, skipped" when the host path existed, and with a
// cancel of the batch when it did not. Confined, rz opens neither.
TEST_F(BbsTree, ACallerCannotTellAnExistingHostPathFromAMissingOne) {
  const LandlockSupport kernel = ProbeLandlock();
  if (kernel.abi == 0) GTEST_SKIP() << "the kernel confines nothing here: " << kernel.why_not;
  dir_.MakeDir("ghost");
  dir_.Write("caller/out/a/EXIST.TXT", "the caller's");
  dir_.Write("caller/out/a/NOSUCH.TXT", "the caller's");
  struct Name {
    std::string sent;
    std::string cwd;
    std::string own_file;
  };
  // Pairs: a host path that exists, then one that does not.
  std::vector<std::pair<Name, Name>> pairs = {
      {{"../EXIST.TXT", dir_ / "caller/out/a/b", ""}, {"../NOSUCH.TXT", dir_ / "caller/out/a/b", ""}}};
  // The caller's sender needs the missing one itself: only it sees it.
  const std::string missing = dir_ / "ghost/NOSUCH.TXT";
  if (OwnFilesCanBeMade(missing)) {
    pairs.push_back({{"/etc/passwd", dir_ / "caller/out", ""}, {missing, dir_ / "caller/out", missing}});
  } else {
    std::cout << "no mount namespace for the caller's sender: the absolute names are not probed\n";
  }
  auto answer = [&](const Name& name, const std::string& confinement) {
    TestLine line(LineUse::SocketFd);
    Environment env = Env(line);
    env.Set("BIMODEM_CONFINEMENT", confinement);
    ::unlink((dir_ / "caller/err.txt").c_str());
    // lrzsz's sz skips the cancel while it passes over rz's second ZRINIT,
    // then waits a minute for an answer; -t 20 makes that wait 2 s.
    Call(line, env, {{{"sz", "-b", "-t", "20", "-f", name.sent}, name.cwd, "", name.own_file}});
    std::string said = dir_.Exists("caller/err.txt") ? dir_.Read("caller/err.txt") : "";
    for (std::size_t at; (at = said.find(name.sent)) != std::string::npos;) said.replace(at, name.sent.size(), "NAME");
    return Answer{caller_status_.empty() ? -1 : caller_status_.front(), WithoutRetries(said)};
  };
  for (const auto& [existing, absent] : pairs) {
    SCOPED_TRACE(existing.sent + " and " + absent.sent);
    EXPECT_EQ(answer(existing, "auto"), answer(absent, "auto"));
    // Unconfined, the caller can tell: the fault the confinement mends.
    EXPECT_NE(answer(existing, "off"), answer(absent, "off"));
  }
  EXPECT_EQ(dir_.Read("FILES/UPLOADS/EXIST.TXT"), "original");
  EXPECT_FALSE(PrivateFolderLeft());
}

// Unconfined transfer programs are said once on the console and once in
// SYSTEM.LOG; a confinement that is required and cannot be had stops
// every transfer.
TEST_F(BbsTree, UnconfinedTransferProgramsAreSaidOnce) {
  const LandlockSupport kernel = ProbeLandlock();
  const bool confines = kernel.abi > 0;
  const struct {
    std::string setting;
    std::string said;  // "" for nothing
    bool sent;
  } rows[] = {
      {"off", "sz and rz run unconfined: BIMODEM_CONFINEMENT is off", true},
      {"auto", confines ? "" : "sz and rz run unconfined: " + kernel.why_not, true},
      {"required", confines ? "" : "no transfers: BIMODEM_CONFINEMENT is required, and " + kernel.why_not, confines},
  };
  const std::regex dated(R"(\d\d-[A-Z][a-z][a-z]-\d\d \d\d:\d\d  bimodem: (.*)\r\n)");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.setting);
    ::unlink((dir_ / "SBBS/SYSTEM.LOG").c_str());
    ::unlink((dir_ / "caller/in/README.TXT").c_str());
    Request({"README.TXT"});
    TestLine line(LineUse::SocketFd);
    Environment env = Env(line, "1");
    env.Set("BIMODEM_CONFINEMENT", r.setting);
    testing::internal::CaptureStderr();
    Call(line, env, r.sent ? std::vector<Step>{{{"rz", "-b", "-y"}, dir_ / "caller/in", ""}} : std::vector<Step>{});
    const std::string notes = testing::internal::GetCapturedStderr();

    const std::string system_log = dir_.Exists("SBBS/SYSTEM.LOG") ? dir_.Read("SBBS/SYSTEM.LOG") : "";
    std::smatch m;
    if (r.said.empty()) {
      EXPECT_EQ(system_log, "");
      EXPECT_EQ(notes.find("unconfined"), std::string::npos) << notes;
    } else {
      EXPECT_TRUE(std::regex_match(system_log, m, dated) && m[1] == r.said) << system_log;
      const std::string note = "bimodem: " + r.said + "\n";
      EXPECT_NE(notes.find(note), std::string::npos) << notes;
      EXPECT_EQ(notes.find(note), notes.rfind(note)) << notes;
    }
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].result, r.sent ? ' ' : 'N');
    EXPECT_EQ(dir_.Exists("caller/in/README.TXT"), r.sent);
    if (!r.sent) {
      char buf[256] = {};
      const ssize_t n = ::recv(line.far, buf, sizeof buf, MSG_DONTWAIT);
      EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0),
                "Transfers are not available now: nothing was sent or received.\r\n");
    }
  }
}

TEST(LocalSession, FilesCopiedAndUploadsTakenByTheSameRules) {
  test::TempDir dir;
  for (const char* d : {"SBBS", "FILES/GAMES", "FILES/UPLOADS", "LOCAL/UP"}) dir.MakeDir(d);
  dir.Write("SBBS/KESTRIX.DIR", "C:\\FILES\\GAMES\r\n");
  dir.Write("SBBS/KESTRIX.PTH", RequestRecord("DOOM.ZIP") + RequestRecord("README.TXT"));
  dir.Write("FILES/GAMES/DOOM.ZIP", RandomBytes(150000, 2));
  dir.Write("FILES/GAMES/README.TXT", "Read me first.\r\n");
  dir.Write("FILES/UPLOADS/EXIST.TXT", "original");
  dir.Write("LOCAL/UP/newfile.txt", "local upload");
  ::chmod((dir / "LOCAL/UP/newfile.txt").c_str(), 04755);
  dir.Write("LOCAL/UP/exist.txt", "replacement");
  dir.Write("LOCAL/UP/bad name.txt", "renamed");
  const Environment env({{"DOS_DRIVE_C", dir.Str()},
                         {"FOSSIL_PORT0", "local"},
                         {"BIMODEM_UPLOAD_DIR", "C:\\FILES\\UPLOADS"},
                         {"BIMODEM_LOCAL_DOWNLOAD_DIR", "C:\\LOCAL\\DOWN"},
                         {"BIMODEM_LOCAL_UPLOAD_DIR", "C:\\LOCAL\\UP"}});

  testing::internal::CaptureStdout();
  EXPECT_EQ(RunBimodem({"/B", "0", "/L", "1", "/S", "150000", "/T", "37", "/I", "C:\\SBBS\\KESTRIX.ICL"}, env, HostFileSystem()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Copying 1 file, 150000 bytes, into C:\\LOCAL\\DOWN.\r\n");

  // The second request would pass the allowance.
  EXPECT_EQ(dir.Read("LOCAL/DOWN/DOOM.ZIP"), dir.Read("FILES/GAMES/DOOM.ZIP"));
  EXPECT_FALSE(dir.Exists("LOCAL/DOWN/README.TXT"));
  EXPECT_EQ(dir.Read("FILES/UPLOADS/NEWFILE.TXT"), "local upload");
  struct stat st;
  ::stat((dir / "FILES/UPLOADS/NEWFILE.TXT").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(dir.Read("FILES/UPLOADS/EXIST.TXT"), "original");
  EXPECT_EQ(dir.Read("FILES/UPLOADS/BADNAME.TXT"), "renamed");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "FILES/UPLOADS"), fs::directory_iterator()), 3);
  EXPECT_TRUE(dir.Exists("LOCAL/UP/newfile.txt"));

  std::vector<std::tuple<char, std::string, char>> logged;
  for (const auto& r : ReadLog(dir.Read("SBBS/KESTRIX.ICL"))) logged.push_back({r.direction, r.path, r.result});
  EXPECT_EQ(logged, (std::vector<std::tuple<char, std::string, char>>{
                        {'S', "C:\\FILES\\GAMES\\README.TXT", 'N'},
                        {'S', "C:\\FILES\\GAMES\\DOOM.ZIP", ' '},
                        {'R', "C:\\FILES\\UPLOADS\\BADNAME.TXT", ' '},
                        {'R', "C:\\FILES\\UPLOADS\\EXIST.TXT", 'D'},
                        {'R', "C:\\FILES\\UPLOADS\\NEWFILE.TXT", ' '},
                    }));
}

TEST(TransferSetup, TheLogIsEmptiedEvenWhenThereIsNoLine) {
  test::TempDir dir;
  dir.MakeDir("SBBS");
  dir.Write("SBBS/KESTRIX.ICL", std::string(256, 'S'));
  const Environment env({{"DOS_DRIVE_C", dir.Str()}});
  EXPECT_THROW(RunBimodem({"/L", "1", "/I", "C:\\SBBS\\KESTRIX.ICL"}, env, HostFileSystem()), RuntimeError);
  EXPECT_EQ(dir.Read("SBBS/KESTRIX.ICL"), "");
  const Environment listen({{"DOS_DRIVE_C", dir.Str()}, {"FOSSIL_PORT1", "listen:127.0.0.1:2323"}});
  EXPECT_THROW(RunBimodem({"/L", "2", "/I", "C:\\SBBS\\KESTRIX.ICL"}, listen, HostFileSystem()), RuntimeError);
}

TEST(TransferSetup, ABadSettingStopsTheStartBeforeTheLineAndNamesItself) {
  test::TempDir dir;
  dir.MakeDir("SBBS");
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"BIMODEM_UPLOAD_WAIT_SECONDS", "soon"},
           {"BIMODEM_UPLOAD_WAIT_SECONDS", "0"},
           {"BIMODEM_STALL_SECONDS", "-5"},
           {"BIMODEM_STALL_SECONDS", "90000"}}) {
    SCOPED_TRACE(name + "=" + value);
    // No line is set: a check after the line would fail on that first.
    const Environment env({{"DOS_DRIVE_C", dir.Str()}, {name, value}});
    try {
      RunBimodem({"/L", "1", "/I", "C:\\SBBS\\KESTRIX.ICL"}, env, HostFileSystem());
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(name + "=" + value + " ", 0), 0u) << e.what();
    }
  }
}

// Another door's call holds the folder: nothing of it is touched, not even
// the log every other run empties first.
TEST(TransferSetup, AFolderHeldByAnotherDoorIsRefusedUntouched) {
  test::TempDir dir;
  dir.MakeDir("SBBS");
  const std::string log(256, 'S');
  dir.Write("SBBS/KESTRIX.ICL", log);
  const Environment env({{"DOS_DRIVE_C", dir.Str()}});
  const DosPaths paths(env, HostFileSystem());
  test::OtherHolder door(paths, "C:\\SBBS\\");
  ASSERT_TRUE(door.Held());
  try {
    RunBimodem({"/L", "1", "/I", "C:\\SBBS\\KESTRIX.ICL"}, env, HostFileSystem());
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "the SuperBBS folder C:\\SBBS\\ is in use by process " + std::to_string(door.Pid()));
  }
  EXPECT_EQ(dir.Read("SBBS/KESTRIX.ICL"), log);
}

// Started by the door that holds the folder, the run goes on: here as far
// as emptying the log and failing on the missing line.
TEST(TransferSetup, TheDoorHoldingTheFolderMayRunUs) {
  test::TempDir dir;
  dir.MakeDir("SBBS");
  dir.Write("SBBS/KESTRIX.ICL", std::string(256, 'S'));
  const Environment env({{"DOS_DRIVE_C", dir.Str()}});
  pid_t holder = 0;
  const auto lock = NodeLock::Take(DosPaths(env, HostFileSystem()), "C:\\SBBS\\", holder);
  ASSERT_TRUE(lock);
  const pid_t run = ::fork();
  ASSERT_GE(run, 0);
  if (run == 0) {
    try {
      RunBimodem({"/L", "1", "/I", "C:\\SBBS\\KESTRIX.ICL"}, env, HostFileSystem());
    } catch (const RuntimeError& e) {
      ::_exit(std::string(e.what()).find("in use") == std::string::npos ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(run, &status, 0), run);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.Read("SBBS/KESTRIX.ICL"), "");
}

}  // namespace
}  // namespace kx::bimodem
