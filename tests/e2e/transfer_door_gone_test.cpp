// The transfer program when the door that started it dies mid-transfer: it
// stops its sz and ends, and its log holds what was done.
//
// A stand-in door starts bimodem and is killed with SIGKILL while real sz
// sends. Between the line and the caller's real rz a relay passes a fixed
// number of bytes and then no more, so sz is surely mid-file and blocked,
// and the stall limit is far off: only the door's end can stop it. A door
// run with hang-ups ignored (under nohup) passes that on; its end must
// still be seen.
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <atomic>
#include <random>
#include <tuple>

#include "tests/e2e/e2e_support.h"

namespace kx::e2e {
namespace {

// Runs one test in four cases: the line is a socket pair or a pseudo-terminal, and SIGHUP has its
// default action or is ignored. The test forks a door, which forks bimodem and sends its pid back
// through a pipe; rz runs as another child behind MeteredRelay. Once the relay has spent its
// budget and the log holds a record, the door is killed. As subreaper, the test can then wait for
// bimodem itself, and it checks the log, the received file and the notes.
enum class Kind { Socket, Pty };
enum class HangUps { Default, Ignored };

std::string CaseName(const testing::TestParamInfo<std::tuple<Kind, HangUps>>& info) {
  return std::string(std::get<0>(info.param) == Kind::Socket ? "Socket" : "Pty") +
         (std::get<1>(info.param) == HangUps::Ignored ? "HangUpsIgnored" : "");
}

// The same seed gives the same bytes, and the two files use different seeds so their contents
// differ.
std::string Noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// Cuts or fills to exactly `width`: "BIG.DAT" at 80 becomes its 7 characters and 73 spaces.
std::string Padded(const std::string& text, std::size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

// One record is 1 + 7 + 80 + 80 + 80 = 248 bytes with no separator, so records are joined by plain
// concatenation.
std::string RequestRecord(const std::string& name) {
  return "U" + std::string(7, ' ') + Padded(name, 80) + std::string(80, ' ') + Padded("File transferred", 80);
}

// Passes the caller's bytes on always, the line's bytes only up to `budget`.
class MeteredRelay {
 public:
  // Both ends are borrowed: the relay closes only its stop pipe, so they must stay open until the
  // destructor has joined the thread.
  MeteredRelay(int line_end, int caller_end, std::size_t budget) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([=, this] {
      char buf[16384];
      std::size_t passed = 0;
      for (;;) {
        const bool open_line = passed < budget;
        // poll skips a negative descriptor. Once the budget is spent the line is no longer read,
        // its buffers fill, and sz blocks in its writes.
        pollfd fds[3] = {{caller_end, POLLIN, 0}, {stop_[0], POLLIN, 0}, {open_line ? line_end : -1, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents) {
          const ssize_t n = ::read(caller_end, buf, sizeof buf);
          if (n <= 0) return;
          [[maybe_unused]] auto w = ::write(line_end, buf, static_cast<std::size_t>(n));
        }
        if (fds[2].revents) {
          // The cap keeps `passed` from going over the budget. With 3,000,000 and full reads, 183
          // of them pass 2,998,272 bytes and the next asks for only 1,728.
          const ssize_t n = ::read(line_end, buf, std::min(sizeof buf, budget - passed));
          if (n <= 0) return;
          passed += static_cast<std::size_t>(n);
          if (!WriteAll(caller_end, buf, static_cast<std::size_t>(n))) return;
          // Set after the write, so Spent() means the caller's socket has already taken the whole
          // budget.
          if (passed >= budget) spent_.store(true);
        }
      }
    });
  }
  ~MeteredRelay() {
    // poll has no timeout, so this byte is what wakes an idle thread. The join comes before the
    // closes because the thread still polls the pipe.
    [[maybe_unused]] auto w = ::write(stop_[1], "x", 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  bool Spent() const { return spent_.load(); }

 private:
  // A stream may take only part of a write, so this goes on from where the last one ended; false
  // means the caller's end failed.
  static bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  int stop_[2] = {-1, -1};
  std::atomic<bool> spent_{false};
  std::thread thread_;
};

// The result points into `texts` and ends with the null that execve needs, so the strings must
// outlive it unchanged.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

class WithoutItsDoor : public testing::TestWithParam<std::tuple<Kind, HangUps>> {};

TEST_P(WithoutItsDoor, BimodemStopsSzAndLogsWhatWasDone) {
  const std::string sz = OnPath("sz"), rz = OnPath("rz");
  if (sz.empty() || rz.empty()) GTEST_SKIP() << "lrzsz is not installed";
  test::TempDir dir;
  for (const char* d : {"SBBS", "FILES/GAMES", "FILES/UPLOADS", "caller"}) dir.MakeDir(d);
  dir.Write("SBBS/KESTRIX.DIR", "C:\\FILES\\GAMES\r\n");
  // The sizes fix the three outcomes under the relay's 3,000,000 bytes: SMALL.DAT (100,000) gets
  // through, BIG.DAT (8,000,000) is cut off, and LAST.TXT is never reached.
  dir.Write("SBBS/KESTRIX.PTH", RequestRecord("SMALL.DAT") + RequestRecord("BIG.DAT") + RequestRecord("LAST.TXT"));
  dir.Write("FILES/GAMES/SMALL.DAT", Noise(100000, 1));
  dir.Write("FILES/GAMES/BIG.DAT", Noise(8000000, 2));
  dir.Write("FILES/GAMES/LAST.TXT", "never sent");

  // The door's line end, the relay's end of it, and the caller's socket.
  int door_end = -1, line_end = -1;
  if (std::get<0>(GetParam()) == Kind::Socket) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    door_end = sv[0];
    line_end = sv[1];
  } else {
    // openpty gives the master first, so the relay holds the master and bimodem the slave.
    ASSERT_EQ(::openpty(&line_end, &door_end, nullptr, nullptr, nullptr), 0);
    SetRaw(line_end);
    SetRaw(door_end);
  }
  int caller_sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, caller_sv), 0);

  // Orphans come to this process, so bimodem and any sz it left can be seen.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

  std::vector<std::string> argv = {Bin("bimodem"), "/B38400", "/L1", "/S90000000", "/T60", "/E0", "/F", "/I",
                                   "C:\\SBBS\\KESTRIX.ICL"};
  std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                  "DOS_DRIVE_C=" + dir.Str(), "FOSSIL_PORT0=fd:" + std::to_string(door_end),
                                  "BIMODEM_STALL_SECONDS=600", "BIMODEM_UPLOAD_DIR=C:\\FILES\\UPLOADS"};
  auto argp = Pointers(argv), envp = Pointers(env);
  const std::string notes = dir / "notes.txt";
  // bimodem is a grandchild, so only the door's fork returns its pid; the pipe brings it here.
  int pid_pipe[2];
  ASSERT_EQ(::pipe(pid_pipe), 0);
  const pid_t door = ::fork();
  if (door == 0) {
    const int err = ::open(notes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t child = ::fork();
    if (child == 0) {
      // An ignored signal stays ignored across execve, so bimodem starts as it would under nohup.
      if (std::get<1>(GetParam()) == HangUps::Ignored) ::signal(SIGHUP, SIG_IGN);
      ::dup2(err, 2);
      // Of the test's own line and pipe descriptors, bimodem keeps only door_end, whose number
      // FOSSIL_PORT0 names. A copy of line_end would hold the line's far end open from inside
      // bimodem.
      for (int fd : {line_end, caller_sv[0], caller_sv[1], pid_pipe[0], pid_pipe[1], err}) ::close(fd);
      ::execve(argp[0], argp.data(), envp.data());
      ::_exit(127);
    }
    [[maybe_unused]] auto w = ::write(pid_pipe[1], &child, sizeof child);
    // The door never waits for bimodem or exits by itself; it stays until SIGKILL.
    for (;;) ::pause();
  }
  pid_t bimodem = -1;
  ASSERT_EQ(::read(pid_pipe[0], &bimodem, sizeof bimodem), static_cast<ssize_t>(sizeof bimodem));
  ::close(pid_pipe[0]);
  ::close(pid_pipe[1]);
  ::close(door_end);

  const pid_t caller = ::fork();
  if (caller == 0) {
    if (::chdir((dir / "caller").c_str()) != 0) ::_exit(126);
    const int err = ::open((dir / "caller.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(caller_sv[1], 0);
    ::dup2(caller_sv[1], 1);
    ::dup2(err, 2);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    ::execl(rz.c_str(), "rz", "-b", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(caller_sv[1]);
  // Whatever a failed check leaves running is stopped.
  struct Reaper {
    // Holds only children not yet waited for. A reaped pid must leave the list, since the system
    // may give that number to another process.
    std::vector<pid_t> pids;
    ~Reaper() {
      for (pid_t pid : pids) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaper{{door, bimodem, caller}};
  auto reaped = [&](pid_t pid) { std::erase(reaper.pids, pid); };

  {
    // The inner block ends the relay before line_end and caller_sv[0] are closed below.
    MeteredRelay relay(line_end, caller_sv[0], 3000000);
    const std::string log = dir / "SBBS/KESTRIX.ICL";
    // Counts whole 256-byte records: 0 while there is no log, and 1 at 300 bytes.
    auto records = [&] {
      struct stat st {};
      return ::stat(log.c_str(), &st) == 0 ? st.st_size / 256 : 0;
    };
    // Both are needed: the spent budget puts sz in the middle of BIG.DAT, and the record shows
    // SMALL.DAT is already logged.
    ASSERT_TRUE(WaitFor([&] { return relay.Spent() && records() >= 1; }));

    ::kill(door, SIGKILL);
    ::waitpid(door, nullptr, 0);
    reaped(door);
    const auto killed = Clock::now();
    int status = -1;
    // WNOHANG lets a bimodem that never ends fail the check instead of hanging the test.
    ASSERT_TRUE(WaitFor([&] { return ::waitpid(bimodem, &status, WNOHANG) == bimodem; }));
    reaped(bimodem);
    const double seconds = std::chrono::duration<double>(Clock::now() - killed).count();
    RecordProperty("seconds_to_end", std::to_string(seconds));
    // Any exit code will do, but death by a signal, such as the hang-up itself, fails.
    EXPECT_TRUE(WIFEXITED(status)) << status;

    const std::string bytes = ReadFile(log);
    // Each request has a record, sent or not. The check stops the test here because the loop reads
    // as far as byte 2 * 256 + 88 = 600.
    ASSERT_EQ(bytes.size(), 3u * 256);
    const struct {
      std::string path;
      char result;
    } expected[] = {{"C:\\FILES\\GAMES\\SMALL.DAT", ' '}, {"C:\\FILES\\GAMES\\BIG.DAT", 'A'},
                    {"C:\\FILES\\GAMES\\LAST.TXT", 'N'}};
    for (std::size_t i = 0; i < 3; ++i) {
      // The path fills bytes 9 to 87 and ends at a NUL if shorter; the result letter follows at
      // 88: blank for sent, 'A' for cut off, 'N' for never begun.
      const std::string field = bytes.substr(i * 256 + 9, 79);
      EXPECT_EQ(field.substr(0, field.find('\0')), expected[i].path);
      EXPECT_EQ(bytes[i * 256 + 88], expected[i].result) << expected[i].path;
    }
    EXPECT_EQ(ReadFile(dir / "caller/SMALL.DAT"), dir.Read("FILES/GAMES/SMALL.DAT"));
    EXPECT_NE(ReadFile(notes).find("the door is gone, sz was stopped"), std::string::npos) << ReadFile(notes);
  }
  ::kill(caller, SIGKILL);
  ::waitpid(caller, nullptr, 0);
  reaped(caller);
  // No sz outlived it: an orphan would have come here.
  errno = 0;
  // With the door, bimodem and rz all reaped, ECHILD means no child is left. A running orphan
  // would give 0, a dead one its pid.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ::close(line_end);
  ::close(caller_sv[0]);
}

INSTANTIATE_TEST_SUITE_P(Lines, WithoutItsDoor,
                         testing::Combine(testing::Values(Kind::Socket, Kind::Pty),
                                          testing::Values(HangUps::Default, HangUps::Ignored)),
                         CaseName);

}  // namespace
}  // namespace kx::e2e
