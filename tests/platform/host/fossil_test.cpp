#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/fakes/fakes.h"
#include "platform/host/host.h"
#include "platform/line_setting.h"
#include "platform/runtime_error.h"
#include "platform/telnet_filter.h"

namespace kx {
namespace {

using namespace std::string_literals;

// Generous bounds so that a broken driver fails instead of hanging.
constexpr int kPatienceMs = 5000;
constexpr int kPatiencePasses = 1000;

FossilAnswer Ask(FossilDriver& d, std::uint8_t function, std::int16_t port = 0, std::uint8_t byte = 0,
                 std::string_view block = {}) {
  FossilRequest r;
  r.function = function;
  r.port = port;
  r.byte = byte;
  r.block = block;
  return d.Call(r);
}

bool Carrier(FossilDriver& d, std::int16_t port = 0) { return Ask(d, fossil::kStatus, port).ax & fossil::kCarrierDetect; }
bool OutputEmpty(FossilDriver& d, std::int16_t port = 0) { return Ask(d, fossil::kStatus, port).ax & fossil::kOutputEmpty; }

// Runs driver waits until `done` holds; false when it never does.
template <typename F>
bool WaitFor(FossilDriver& d, F done, std::int16_t port = 0) {
  for (int i = 0; i < kPatiencePasses; ++i) {
    if (done()) return true;
    d.Wait(port, -1, 10);
  }
  return done();
}

// Up to n bytes from fd, waiting for each at most kPatienceMs.
std::string ReadUpTo(int fd, std::size_t n) {
  std::string out;
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPatienceMs) <= 0) break;
    char buf[4096];
    ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

// Up to n bytes the driver sends to fd, asking its status between reads so
// that it writes out what it holds.
std::string Received(FossilDriver& d, int fd, std::size_t n) {
  std::string out;
  while (out.size() < n) {
    Ask(d, fossil::kStatus);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPatienceMs) <= 0) break;
    char buf[65536];
    ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

struct SocketPair {
  int door = -1;
  int caller = -1;
  // SOCK_SEQPACKET keeps each write the driver makes as one record.
  explicit SocketPair(int type = SOCK_STREAM) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, sv), 0);
    door = sv[0];
    caller = sv[1];
  }
  ~SocketPair() {
    if (door >= 0) close(door);
    HangUp();
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  void HangUp() {
    if (caller >= 0) close(caller);
    caller = -1;
  }
  std::string Setting() const { return "fd:" + std::to_string(door); }
};

struct Pty {
  int master = -1;
  int slave = -1;  // held by the test to look at the mode
  std::string path;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    path = ptsname(master);
    slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave, 0);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    CloseMaster();
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  void CloseMaster() {
    if (master >= 0) close(master);
    master = -1;
  }
  termios Mode() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
};

// A free loopback port: taken from the kernel, then let go.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  close(s);
  return ntohs(a.sin_port);
}

// Connects to 127.0.0.1:port, trying until the door listens.
int Dial(int port) {
  for (int i = 0; i < kPatiencePasses; ++i) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    usleep(5000);
  }
  return -1;
}

// The driver opened on a TCP line, with the caller's socket.
struct TcpCall {
  std::unique_ptr<FossilDriver> driver;
  int port = -1;
  int caller = -1;
  FossilAnswer init;
  TcpCall(const std::string& kind, Screen& screen) {
    port = FreePort();
    driver = MakeHostFossil(Environment{{"FOSSIL_PORT0", kind + ":127.0.0.1:" + std::to_string(port)}}, screen);
    std::thread dialer([&] { caller = Dial(port); });
    init = Ask(*driver, fossil::kInit);
    dialer.join();
  }
  ~TcpCall() {
    driver.reset();
    if (caller >= 0) close(caller);
  }
};

class RecordingScreen : public Screen {
 public:
  std::string shown;  // plain bytes as they are, pictures as "<g:XX>"
  void Write(std::string_view bytes) override { shown.append(bytes); }
  void WriteGlyphs(std::string_view bytes) override {
    for (unsigned char c : bytes) {
      char hex[12];
      std::snprintf(hex, sizeof hex, "<g:%02X>", c);
      shown += hex;
    }
  }
};

TEST(HostFossil, AnswersOnlyForPortsWithALine) {
  SocketPair pair;
  FakeScreen screen;
  Environment env{{"FOSSIL_PORT0", pair.Setting()}, {"FOSSIL_PORT1", "local"}, {"FOSSIL_PORT2", ""}};
  auto d = MakeHostFossil(env, screen);
  struct Row {
    std::int16_t port;
    bool answers;
  };
  for (Row row : {Row{0, true}, Row{1, true}, Row{2, false}, Row{3, false}, Row{-1, false}}) {
    SCOPED_TRACE(row.port);
    FossilAnswer first = Ask(*d, fossil::kInit, row.port);
    FossilAnswer second = Ask(*d, fossil::kInitPort, row.port);
    EXPECT_EQ(first.ax == fossil::kSignature, row.answers);
    EXPECT_EQ(second.ax == fossil::kSignature, row.answers);
    if (row.answers) {
      EXPECT_EQ(first.bx, 0x0500);
    }
  }
  EXPECT_EQ(screen.out, "");
}

// A set port whose line is malformed or cannot be opened is a run-time
// error that names the setting, its value and the forms it takes.
TEST(HostFossil, LineThatCannotOpenIsARunTimeError) {
  FakeScreen screen;
  for (const char* setting : {"fd:987", "/nonexistent/ttyS0", "/dev/null", "listen:256.1.1.1:2000", "telnet:2323",
                              "tcp:127.0.0.1:23", "ttyS0", "modem", "fd:", "listen:host:99999"}) {
    SCOPED_TRACE(setting);
    auto d = MakeHostFossil(Environment{{"FOSSIL_PORT1", setting}}, screen);
    try {
      Ask(*d, fossil::kInit, 1);
      ADD_FAILURE() << "no run-time error";
    } catch (const RuntimeError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("FOSSIL_PORT1"), std::string::npos) << message;
      EXPECT_NE(message.find(setting), std::string::npos) << message;
      EXPECT_NE(message.find(kLineSettingForms), std::string::npos) << message;
    }
  }
}

TEST(HostFossil, LocalLineHasCarrierAndDropsWhatIsSent) {
  FakeScreen screen;
  auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", "local"}}, screen);
  ASSERT_EQ(Ask(*d, fossil::kInit).ax, fossil::kSignature);
  EXPECT_EQ(Ask(*d, fossil::kStatus).ax, fossil::kCarrierDetect | fossil::kOutputEmpty);
  EXPECT_EQ(Ask(*d, fossil::kWriteBlock, 0, 0, "some text").ax, 9);
  Ask(*d, fossil::kTransmitNoWait, 0, 'x');
  EXPECT_EQ(Ask(*d, fossil::kPeek).ax, fossil::kNothingWaiting);
  d->Wait(0, -1, 1);
  EXPECT_EQ(d->LendLine(0).setting, "local");
  d->ReturnLine(0);
  EXPECT_EQ(screen.out, "");
}

TEST(HostFossil, ReadAheadShowsTheNextByteWithoutTakingIt) {
  SocketPair pair;
  FakeScreen screen;
  auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", pair.Setting()}}, screen);
  ASSERT_EQ(Ask(*d, fossil::kInit).ax, fossil::kSignature);
  EXPECT_EQ(Ask(*d, fossil::kPeek).ax, fossil::kNothingWaiting);

  WriteAll(pair.caller, "\xFF" "ab"s);
  ASSERT_TRUE(WaitFor(*d, [&] { return Ask(*d, fossil::kPeek).ax != fossil::kNothingWaiting; }));
  EXPECT_EQ(Ask(*d, fossil::kPeek).ax, 0x00FF);  // a waiting 255, not "nothing"
  EXPECT_EQ(Ask(*d, fossil::kPeek).ax, 0x00FF);

  // A purge drops what was read ahead and what still waits on the line.
  WriteAll(pair.caller, "cd");
  Ask(*d, fossil::kPurgeInput);
  EXPECT_EQ(Ask(*d, fossil::kPeek).ax, fossil::kNothingWaiting);
  WriteAll(pair.caller, "e");
  ASSERT_TRUE(WaitFor(*d, [&] { return Ask(*d, fossil::kPeek).ax != fossil::kNothingWaiting; }));
  EXPECT_EQ(Ask(*d, fossil::kPeek).ax, 'e');
}

TEST(HostFossil, BlockWriteTakesWhatFitsWithoutBlocking) {
  SocketPair pair;
  FakeScreen screen;
  auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", pair.Setting()}}, screen);
  ASSERT_EQ(Ask(*d, fossil::kInit).ax, fossil::kSignature);
  EXPECT_TRUE(OutputEmpty(*d));

  std::string block(100000, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('A' + i % 26);
  std::string taken;
  std::uint16_t accepted;
  // The caller reads nothing: the line fills and a write takes 0.
  do {
    accepted = Ask(*d, fossil::kWriteBlock, 0, 0, std::string_view(block).substr(taken.size() % 26)).ax;
    EXPECT_LE(accepted, 0xFFFF);
    taken += block.substr(taken.size() % 26, accepted);
  } while (accepted > 0);
  EXPECT_FALSE(OutputEmpty(*d));
  Ask(*d, fossil::kTransmitNoWait, 0, '!');  // no room: lost without notice
  EXPECT_EQ(Received(*d, pair.caller, taken.size()), taken);
  EXPECT_TRUE(WaitFor(*d, [&] { return OutputEmpty(*d); }));

  Ask(*d, fossil::kTransmitNoWait, 0, '\xFF');
  EXPECT_FALSE(OutputEmpty(*d));  // the drained queue holds a byte again
  EXPECT_EQ(Received(*d, pair.caller, 1), "\xFF"s);
}

// A help text goes one line per block write; the lines gather and leave
// together, before the driver does anything else the door asks.
TEST(HostFossil, BlockWritesGatherUntilTheDriverIsAskedAnythingElse) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "line " + std::to_string(i) + std::string(60, '.') + "\r\n";
  struct Row {
    const char* what;
    void (*then)(FossilDriver&);
  };
  const Row rows[] = {
      {"status", [](FossilDriver& d) { Ask(d, fossil::kStatus); }},
      {"read-ahead", [](FossilDriver& d) { Ask(d, fossil::kPeek); }},
      {"purge", [](FossilDriver& d) { Ask(d, fossil::kPurgeInput); }},
      {"local echo", [](FossilDriver& d) { Ask(d, fossil::kLocalAnsiWrite, 0, 'k'); }},
      {"wait", [](FossilDriver& d) { d.Wait(0, -1, 0); }},
      {"lend", [](FossilDriver& d) {
         d.LendLine(0);
         d.ReturnLine(0);
       }},
      {"release", [](FossilDriver& d) { Ask(d, fossil::kDeinit); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SocketPair pair(SOCK_SEQPACKET);
    FakeScreen screen;
    auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", pair.Setting()}}, screen);
    ASSERT_EQ(Ask(*d, fossil::kInit).ax, fossil::kSignature);
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
      Ask(*d, fossil::kWriteBlock, 0, 0, std::string_view(text).substr(at, text.find('\n', at) + 1 - at));
    Ask(*d, fossil::kTransmitNoWait, 0, 'k');  // a key's echo
    EXPECT_FALSE(Readable(pair.caller));
    row.then(*d);
    char record[65536];
    ssize_t n = recv(pair.caller, record, sizeof record, MSG_DONTWAIT);
    EXPECT_EQ(std::string(record, n > 0 ? static_cast<std::size_t>(n) : 0), text + "k");  // in one write
  }
}

TEST(HostFossil, LongOutputLeavesInLargeWritesWithoutBeingAsked) {
  SocketPair pair(SOCK_SEQPACKET);
  FakeScreen screen;
  auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", pair.Setting()}}, screen);
  ASSERT_EQ(Ask(*d, fossil::kInit).ax, fossil::kSignature);
  const std::string line = std::string(70, 'x') + "\r\n";
  constexpr int kLines = 1000;
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(Ask(*d, fossil::kWriteBlock, 0, 0, line).ax, line.size());
  EXPECT_TRUE(Readable(pair.caller));  // some left before any other request
  Ask(*d, fossil::kStatus);
  std::string got;
  int writes = 0;
  char record[65536];
  for (ssize_t n; (n = recv(pair.caller, record, sizeof record, MSG_DONTWAIT)) > 0; ++writes)
    got.append(record, static_cast<std::size_t>(n));
  EXPECT_EQ(got.size(), line.size() * kLines);
  EXPECT_EQ(got.find_first_not_of("x\r\n"), std::string::npos);
  EXPECT_LT(writes, kLines / 10);
}

// Large blocks, a help text's, leave two at a time in one write, and one
// left over goes with the next request.
TEST(HostFossil, LargeBlocksLeaveTwoInOneWrite) {
  SocketPair pair(SOCK_SEQPACKET);
  FakeScreen screen;
  auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", pair.Setting()}}, screen);
  ASSERT_EQ(Ask(*d, fossil::kInit).ax, fossil::kSignature);
  const std::string a(40000, 'a'), b(40000, 'b'), c(40000, 'c');
  ASSERT_EQ(Ask(*d, fossil::kWriteBlock, 0, 0, "lead").ax, 4);
  ASSERT_EQ(Ask(*d, fossil::kWriteBlock, 0, 0, a).ax, a.size());
  EXPECT_FALSE(Readable(pair.caller));
  ASSERT_EQ(Ask(*d, fossil::kWriteBlock, 0, 0, b).ax, b.size());
  ASSERT_EQ(Ask(*d, fossil::kWriteBlock, 0, 0, c).ax, c.size());
  std::vector<char> record(1 << 18);
  ssize_t n = recv(pair.caller, record.data(), record.size(), MSG_DONTWAIT);
  EXPECT_EQ(std::string(record.data(), n > 0 ? static_cast<std::size_t>(n) : 0), "lead" + a + b);
  EXPECT_FALSE(Readable(pair.caller));
  Ask(*d, fossil::kStatus);
  n = recv(pair.caller, record.data(), record.size(), MSG_DONTWAIT);
  EXPECT_EQ(std::string(record.data(), n > 0 ? static_cast<std::size_t>(n) : 0), c);
}

TEST(HostFossil, WaitEndsWhenAFullLineTakesMoreOutput) {
  SocketPair pair;
  FakeScreen screen;
  auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", pair.Setting()}}, screen);
  ASSERT_EQ(Ask(*d, fossil::kInit).ax, fossil::kSignature);
  const std::string block(4096, 'w');
  std::size_t taken = 0;
  for (std::uint16_t n; (n = Ask(*d, fossil::kWriteBlock, 0, 0, block).ax) > 0;) taken += n;
  std::string got;
  std::thread caller([&] {
    got = ReadUpTo(pair.caller, taken);
    WriteAll(pair.caller, "!");
  });
  // Each wait would last a minute if room on the line did not end it.
  for (int i = 0; i < kPatiencePasses && Ask(*d, fossil::kPeek).ax != '!'; ++i) d->Wait(0, -1, 60000);
  caller.join();
  EXPECT_EQ(got, std::string(taken, 'w'));

  // The request after a refused write may already have sent the whole
  // buffer: the wait that follows must not sleep with room to write.
  Ask(*d, fossil::kPurgeInput);
  d->Wait(0, -1, 0);  // takes the news of the '!'
  for (std::uint16_t n; (n = Ask(*d, fossil::kWriteBlock, 0, 0, block).ax) > 0;) {
  }
  for (int i = 0; i < kPatiencePasses && !OutputEmpty(*d); ++i) {
    char sink[65536];
    while (Readable(pair.caller) && read(pair.caller, sink, sizeof sink) > 0) {
    }
  }
  ASSERT_TRUE(OutputEmpty(*d));
  d->Wait(0, -1, 60000);
}

// The child writes to the line itself, so the door's last bytes must be on
// the line before it runs, however long the caller takes to read them.
TEST(HostFossil, LendWaitsUntilTheLineTookWhatTheDoorSent) {
  SocketPair pair;
  FakeScreen screen;
  auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", pair.Setting()}}, screen);
  ASSERT_EQ(Ask(*d, fossil::kInit).ax, fossil::kSignature);
  std::string block(5000, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  std::string taken;
  for (std::uint16_t n; (n = Ask(*d, fossil::kWriteBlock, 0, 0, block).ax) > 0;) taken += block.substr(0, n);
  std::string got;
  std::thread caller([&] { got = ReadUpTo(pair.caller, taken.size() + 5); });
  ChildLine line = d->LendLine(0);
  ASSERT_EQ(line.keep_fds, std::vector<int>{pair.door});
  WriteAll(pair.door, "child");
  caller.join();
  d->ReturnLine(0);
  EXPECT_TRUE(got == taken + "child") << got.size() << " bytes for " << taken.size() + 5;
}

TEST(HostFossil, SocketCarrierLastsWhileTheCallersBytesRemain) {
  SocketPair pair;
  FakeScreen screen;
  auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", pair.Setting()}}, screen);
  ASSERT_EQ(Ask(*d, fossil::kInit).ax, fossil::kSignature);
  EXPECT_TRUE(Carrier(*d));

  WriteAll(pair.caller, "4");
  pair.HangUp();
  EXPECT_TRUE(Carrier(*d));
  d->Wait(0, -1, 0);
  EXPECT_TRUE(Carrier(*d));
  EXPECT_EQ(Ask(*d, fossil::kPeek).ax, '4');
  Ask(*d, fossil::kPurgeInput);
  EXPECT_FALSE(Carrier(*d));
  EXPECT_FALSE(Carrier(*d));
  // Bytes for a caller who has gone are taken and lost, without SIGPIPE,
  // so that the closing lines cannot hold the node.
  EXPECT_EQ(Ask(*d, fossil::kWriteBlock, 0, 0, "nobody").ax, 6);
  EXPECT_EQ(Ask(*d, fossil::kWriteBlock, 0, 0, "there").ax, 5);
  d->LendLine(0);  // nothing to wait for on a dead line
  d->ReturnLine(0);
  EXPECT_TRUE(OutputEmpty(*d));
}

// The sysop's screen is flushed before every wait and before the line goes
// to a child, for or without a line.
TEST(HostFossil, WaitsAndLendsFlushTheScreen) {
  FakeScreen screen;
  auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", "local"}}, screen);
  ASSERT_EQ(Ask(*d, fossil::kInit).ax, fossil::kSignature);
  d->Wait(0, -1, 0);
  EXPECT_EQ(screen.flushes, 1);
  d->Wait(5, -1, 0);
  EXPECT_EQ(screen.flushes, 2);
  d->LendLine(0);
  EXPECT_EQ(screen.flushes, 3);
  d->ReturnLine(0);
}

TEST(HostFossil, WaitEndsForAByteAKeyOrTheHangUp) {
  SocketPair pair;
  FakeScreen screen;
  auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", pair.Setting()}}, screen);
  ASSERT_EQ(Ask(*d, fossil::kInit).ax, fossil::kSignature);
  // Each wait below would last a minute if the event did not end it.
  constexpr int kLong = 60000;
  WriteAll(pair.caller, "x");
  d->Wait(0, -1, kLong);
  EXPECT_EQ(Ask(*d, fossil::kPeek).ax, 'x');
  // Bytes that come after a read emptied the line, here while the door
  // does other work, end the next wait and are read after it.
  Ask(*d, fossil::kReceive);
  d->Wait(0, -1, 0);  // the news of the "x" ends one wait
  EXPECT_EQ(Ask(*d, fossil::kPeek).ax, fossil::kNothingWaiting);
  WriteAll(pair.caller, "yz");
  EXPECT_TRUE(Carrier(*d));
  d->Wait(0, -1, kLong);
  EXPECT_EQ(Ask(*d, fossil::kReceive).ax, 'y');
  EXPECT_EQ(Ask(*d, fossil::kReceive).ax, 'z');

  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  WriteAll(keys[1], "k");
  d->Wait(0, keys[0], kLong);
  d->Wait(7, keys[0], kLong);  // a port with no line still watches the keyboard
  close(keys[0]);
  close(keys[1]);

  std::thread later([&] { pair.HangUp(); });
  d->Wait(0, -1, kLong);
  later.join();
  Ask(*d, fossil::kPurgeInput);
  EXPECT_FALSE(Carrier(*d));
}

TEST(HostFossil, LocalEchoShowsControlBytesAsPictures) {
  RecordingScreen screen;
  auto d = MakeHostFossil(Environment{}, screen);
  for (unsigned char b : {'a', '\r', '\n', '\b', '\a', '\x1b', '\0', '\x0c', '\x7f', '\x9b', '\xb0', '\xfe'})
    Ask(*d, fossil::kLocalAnsiWrite, 0, b);
  // From 128 on every byte is a letter or a line of code page 437; the view
  // shows it as one.
  EXPECT_EQ(screen.shown, "a\r\n\b\a<g:1B><g:00><g:0C><g:7F>\x9B\xB0\xFE");
}

TEST(HostFossil, FdLineIsLentAsItIsAndTakenBack) {
  SocketPair pair;
  FakeScreen screen;
  auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", pair.Setting()}}, screen);
  ASSERT_EQ(Ask(*d, fossil::kInit).ax, fossil::kSignature);
  ChildLine line = d->LendLine(0);
  EXPECT_EQ(line.setting, pair.Setting());
  EXPECT_EQ(line.keep_fds, std::vector<int>{pair.door});
  EXPECT_FALSE(fcntl(pair.door, F_GETFL) & O_NONBLOCK);  // a child expects a blocking line
  d->ReturnLine(0);
  EXPECT_TRUE(fcntl(pair.door, F_GETFL) & O_NONBLOCK);
  Ask(*d, fossil::kDeinit);
  EXPECT_FALSE(fcntl(pair.door, F_GETFL) & O_NONBLOCK);
  EXPECT_GE(fcntl(pair.door, F_GETFD), 0);  // an inherited line stays open
}

TEST(HostFossil, TerminalDeviceIsRawUntilReleased) {
  Pty pty;
  termios before = pty.Mode();
  ASSERT_TRUE(before.c_lflag & ICANON);
  FakeScreen screen;
  auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", pty.path}}, screen);
  ASSERT_EQ(Ask(*d, fossil::kInit).ax, fossil::kSignature);

  termios raw = pty.Mode();
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(raw.c_oflag & OPOST);
  EXPECT_FALSE(raw.c_iflag & ICRNL);
  EXPECT_EQ(raw.c_cflag, before.c_cflag);  // speed and data format as found
  EXPECT_EQ(raw.c_iflag & (IXON | IXOFF), before.c_iflag & (IXON | IXOFF));

  // Bytes pass unchanged both ways, and nothing is echoed.
  EXPECT_EQ(Ask(*d, fossil::kWriteBlock, 0, 0, "a\nb").ax, 3);
  EXPECT_EQ(Received(*d, pty.master, 3), "a\nb");
  WriteAll(pty.master, "\r");
  ASSERT_TRUE(WaitFor(*d, [&] { return Ask(*d, fossil::kPeek).ax != fossil::kNothingWaiting; }));
  EXPECT_EQ(Ask(*d, fossil::kPeek).ax, '\r');
  EXPECT_EQ(Ask(*d, fossil::kStatus).ax, fossil::kCarrierDetect | fossil::kOutputEmpty);

  ChildLine line = d->LendLine(0);
  ASSERT_EQ(line.keep_fds.size(), 1u);
  EXPECT_EQ(line.setting, "fd:" + std::to_string(line.keep_fds[0]));
  EXPECT_FALSE(fcntl(line.keep_fds[0], F_GETFD) & FD_CLOEXEC);
  d->ReturnLine(0);
  EXPECT_TRUE(fcntl(line.keep_fds[0], F_GETFD) & FD_CLOEXEC);

  Ask(*d, fossil::kDeinit);
  termios after = pty.Mode();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(HostFossil, TerminalCarrierGoesWithTheOtherEnd) {
  Pty pty;
  FakeScreen screen;
  auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", pty.path}}, screen);
  ASSERT_EQ(Ask(*d, fossil::kInit).ax, fossil::kSignature);
  EXPECT_TRUE(Carrier(*d));  // no modem lines: carrier is the other end being there
  pty.CloseMaster();
  EXPECT_TRUE(WaitFor(*d, [&] { return !Carrier(*d); }));
  Ask(*d, fossil::kDeinit);
}

TEST(HostFossil, ListenTakesOneCaller) {
  FakeScreen screen;
  TcpCall call("listen", screen);
  ASSERT_GE(call.caller, 0);
  FossilDriver& d = *call.driver;
  ASSERT_EQ(call.init.ax, fossil::kSignature);
  // The sysop sees where the door waits, and who called.
  EXPECT_TRUE(screen.out.starts_with("Waiting for a caller on 127.0.0.1:" + std::to_string(call.port) +
                                     "\r\nCaller from 127.0.0.1:"))
      << screen.out;
  EXPECT_EQ(Ask(d, fossil::kWriteBlock, 0, 0, "hi\xFF"s).ax, 3);
  EXPECT_EQ(Received(d, call.caller, 3), "hi\xFF"s);  // raw bytes, no telnet
  WriteAll(call.caller, "\xFF\xFD\x01");
  ASSERT_TRUE(WaitFor(d, [&] { return Ask(d, fossil::kPeek).ax != fossil::kNothingWaiting; }));
  EXPECT_EQ(Ask(d, fossil::kPeek).ax, 0x00FF);
  EXPECT_TRUE(WaitFor(d, [&] { return OutputEmpty(d); }));

  shutdown(call.caller, SHUT_WR);
  Ask(d, fossil::kPurgeInput);
  EXPECT_TRUE(WaitFor(d, [&] { return !Carrier(d); }));
  Ask(d, fossil::kDeinit);
  EXPECT_EQ(ReadUpTo(call.caller, 1), "");  // the door hung up
}

// The door's last text leaves in one write to a caller already gone; the
// reset that answers it must end the wait for the output to drain.
TEST(HostFossil, OutputToACallerWhoLeftDrains) {
  FakeScreen screen;
  TcpCall call("listen", screen);
  ASSERT_GE(call.caller, 0);
  FossilDriver& d = *call.driver;
  close(call.caller);
  call.caller = -1;
  EXPECT_EQ(Ask(d, fossil::kWriteBlock, 0, 0, "closing text").ax, 12);
  EXPECT_TRUE(WaitFor(d, [&] { return OutputEmpty(d); }));
  EXPECT_FALSE(Carrier(d));
}

TEST(HostFossil, TelnetNegotiatesAndEscapes) {
  FakeScreen screen;
  TcpCall call("telnet", screen);
  ASSERT_GE(call.caller, 0);
  FossilDriver& d = *call.driver;
  ASSERT_EQ(call.init.ax, fossil::kSignature);
  EXPECT_EQ(ReadUpTo(call.caller, 12), "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x00\xFF\xFB\x00"s);

  EXPECT_EQ(Ask(d, fossil::kWriteBlock, 0, 0, "a\xFF" "b"s).ax, 3);
  EXPECT_EQ(Received(d, call.caller, 4), "a\xFF\xFF" "b"s);

  // The caller's answers and a refused offer go; a doubled 255 is one byte.
  WriteAll(call.caller, "\xFF\xFD\x01\xFF\xFB\x18\xFF\xFF"s);
  ASSERT_TRUE(WaitFor(d, [&] { return Ask(d, fossil::kPeek).ax != fossil::kNothingWaiting; }));
  EXPECT_EQ(Ask(d, fossil::kPeek).ax, 0x00FF);
  EXPECT_EQ(ReadUpTo(call.caller, 3), "\xFF\xFE\x18"s);
  Ask(d, fossil::kPurgeInput);
  WriteAll(call.caller, "\r\0"s);
  ASSERT_TRUE(WaitFor(d, [&] { return Ask(d, fossil::kPeek).ax != fossil::kNothingWaiting; }));
  Ask(d, fossil::kPurgeInput);
  WriteAll(call.caller, "z");
  ASSERT_TRUE(WaitFor(d, [&] { return Ask(d, fossil::kPeek).ax != fossil::kNothingWaiting; }));
  EXPECT_EQ(Ask(d, fossil::kPeek).ax, 'z');  // the NUL after CR never showed
}

TEST(HostFossil, TelnetCountsEachDoubled255Once) {
  FakeScreen screen;
  TcpCall call("telnet", screen);
  ASSERT_GE(call.caller, 0);
  FossilDriver& d = *call.driver;
  ASSERT_EQ(ReadUpTo(call.caller, 12).size(), 12u);
  // The caller reads nothing until the line is full, so writes are cut
  // short; an odd byte in front puts the cuts inside doubled 255s.
  const std::string block = "a" + std::string(998, '\xFF');
  std::string taken;
  for (std::uint16_t n; (n = Ask(d, fossil::kWriteBlock, 0, 0, block).ax) > 0;) taken += block.substr(0, n);
  Ask(d, fossil::kTransmitNoWait, 0, 0xFF);  // no room: lost without notice
  ASSERT_FALSE(taken.empty());

  const std::string expected = TelnetFilter::EscapeOutgoing(taken);
  std::string got = Received(d, call.caller, expected.size());
  EXPECT_TRUE(got == expected) << got.size() << " bytes for " << expected.size();
  EXPECT_TRUE(WaitFor(d, [&] { return OutputEmpty(d); }));
}

// Large blocks go to the line at once when the buffer is empty, unless a
// 255 in them must be doubled; either way the caller gets what was taken,
// escaped once, in order.
TEST(HostFossil, TelnetLargeBlocksLeaveWholeAndInOrder) {
  FakeScreen screen;
  TcpCall call("telnet", screen);
  ASSERT_GE(call.caller, 0);
  FossilDriver& d = *call.driver;
  ASSERT_EQ(ReadUpTo(call.caller, 12).size(), 12u);
  std::string plain(40000, 'p'), with_iac(40000, 'i');
  with_iac[20000] = '\xFF';
  with_iac.back() = '\xFF';
  std::string taken;
  // The caller reads nothing until the line is full.
  for (int i = 0; i < 200; ++i) {
    const std::string& block = i % 3 == 2 ? with_iac : plain;
    const std::uint16_t n = Ask(d, fossil::kWriteBlock, 0, 0, block).ax;
    taken += block.substr(0, n);
    if (n == 0) break;
  }
  const std::string expected = TelnetFilter::EscapeOutgoing(taken);
  std::string got = Received(d, call.caller, expected.size());
  EXPECT_TRUE(got == expected) << got.size() << " bytes for " << expected.size();
}

// A child's bytes cross the relay in large pieces both ways at once, the
// doubling of whole runs of 255 included, while neither side waits for
// the other.
TEST(HostFossil, TelnetRelayCarriesLargeVolumesBothWays) {
  FakeScreen screen;
  TcpCall call("telnet", screen);
  ASSERT_GE(call.caller, 0);
  FossilDriver& d = *call.driver;
  ASSERT_EQ(ReadUpTo(call.caller, 12).size(), 12u);
  WriteAll(call.caller, "\xFF\xFB\x00"s);  // binary both ways
  ChildLine line = d.LendLine(0);
  ASSERT_EQ(line.keep_fds.size(), 1u);
  const int child = line.keep_fds[0];

  std::string down, up;
  unsigned seed = 7;
  auto next = [&] { return seed = seed * 1103515245 + 12345; };
  for (int i = 0; i < 3'000'000; ++i) down += static_cast<char>(next() >> 16);
  down.replace(100'000, 600'000, 600'000, '\xFF');
  for (int i = 0; i < 500'000; ++i) up += static_cast<char>(next() >> 16);
  const std::string down_wire = TelnetFilter::EscapeOutgoing(down);

  // A child far ahead of a slow caller: the relay then finds pieces as
  // large as it reads, whole runs of 255 among them.
  const int queue = 2 << 20;
  setsockopt(child, SOL_SOCKET, SO_SNDBUF, &queue, sizeof queue);
  std::string at_caller, at_child;
  std::thread child_writes([&] { WriteAll(child, down); });
  std::thread caller_writes([&] { WriteAll(call.caller, TelnetFilter::EscapeOutgoing(up)); });
  std::thread caller_reads([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    at_caller = ReadUpTo(call.caller, down_wire.size());
  });
  at_child = ReadUpTo(child, up.size());
  child_writes.join();
  caller_writes.join();
  caller_reads.join();
  EXPECT_TRUE(at_caller == down_wire) << at_caller.size() << " bytes for " << down_wire.size();
  EXPECT_TRUE(at_child == up) << at_child.size() << " bytes for " << up.size();
  d.ReturnLine(0);
  EXPECT_TRUE(Carrier(d));
}

TEST(HostFossil, TelnetLineIsLentThroughARelay) {
  FakeScreen screen;
  TcpCall call("telnet", screen);
  ASSERT_GE(call.caller, 0);
  FossilDriver& d = *call.driver;
  ASSERT_EQ(ReadUpTo(call.caller, 12).size(), 12u);
  WriteAll(call.caller, "\xFF\xFB\x00"s);  // binary both ways, as for a transfer

  // What the door sent last goes first, escaped once.
  EXPECT_EQ(Ask(d, fossil::kWriteBlock, 0, 0, "go\xFF"s).ax, 3);
  ChildLine line = d.LendLine(0);
  ASSERT_EQ(line.keep_fds.size(), 1u);
  int child = line.keep_fds[0];
  EXPECT_EQ(line.setting, "fd:" + std::to_string(child));
  EXPECT_FALSE(fcntl(child, F_GETFL) & O_NONBLOCK);

  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  WriteAll(child, all);
  EXPECT_EQ(ReadUpTo(call.caller, 261), "go\xFF\xFF"s + TelnetFilter::EscapeOutgoing(all));
  WriteAll(call.caller, TelnetFilter::EscapeOutgoing(all) + "\xFF\xFD\x1f"s);
  EXPECT_EQ(ReadUpTo(child, 256), all);
  EXPECT_EQ(ReadUpTo(call.caller, 3), "\xFF\xFC\x1f"s);

  // What the child wrote last still reaches the caller after the return.
  WriteAll(child, "bye\xFF"s);
  d.ReturnLine(0);
  EXPECT_EQ(ReadUpTo(call.caller, 5), "bye\xFF\xFF"s);
  EXPECT_EQ(Ask(d, fossil::kWriteBlock, 0, 0, "\xFF"s).ax, 1);
  EXPECT_EQ(Received(d, call.caller, 2), "\xFF\xFF"s);
  EXPECT_TRUE(Carrier(d));
}

TEST(HostFossil, TelnetCallerLeavingDuringTheChildEndsItsLine) {
  FakeScreen screen;
  TcpCall call("telnet", screen);
  ASSERT_GE(call.caller, 0);
  FossilDriver& d = *call.driver;
  ChildLine line = d.LendLine(0);
  ASSERT_EQ(line.keep_fds.size(), 1u);
  close(call.caller);
  call.caller = -1;
  EXPECT_EQ(ReadUpTo(line.keep_fds[0], 1), "");  // the child reads the end of its line
  d.ReturnLine(0);
  EXPECT_FALSE(Carrier(d));
}

// Runs body in a child process, so that a signal and its handler, or a
// change of the standard descriptors, touch nothing else.
template <typename F>
pid_t Spawn(F body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// SIGHUP is a lost carrier; SIGTERM and SIGINT are a stop of the call, the
// carrier still there so the caller can be told.
TEST(HostFossil, HangUpIsALostCarrierAndTerminationAStop) {
  struct Row {
    int sig;
    bool carrier_after, stop_after;
  };
  for (const Row& row : {Row{SIGINT, true, true}, Row{SIGTERM, true, true}, Row{SIGHUP, false, false}}) {
    SCOPED_TRACE(row.sig);
    SocketPair pair;
    pid_t child = Spawn([&] {
      FakeScreen screen;
      auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", pair.Setting()}}, screen);
      if (Ask(*d, fossil::kInit).ax != fossil::kSignature || !Carrier(*d) || d->StopRequested()) return 1;
      raise(row.sig);
      if (Carrier(*d) != row.carrier_after) return 2;
      if (d->StopRequested() != row.stop_after) return 3;
      d->Wait(0, -1, 1);
      return 0;
    });
    EXPECT_EQ(Reap(child), 0);
  }
}

// A socket handed over already connected, by number or as standard input
// and output, speaks telnet as a telnet: line does, and lends through the
// relay.
TEST(HostFossil, HandedOverSocketSpeaksTelnet) {
  const std::string greeting = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x00\xFF\xFB\x00"s;
  {
    SocketPair pair;
    FakeScreen screen;
    auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", "telnet-fd:" + std::to_string(pair.door)}}, screen);
    ASSERT_EQ(Ask(*d, fossil::kInit).ax, fossil::kSignature);
    EXPECT_EQ(ReadUpTo(pair.caller, 12), greeting);
    EXPECT_EQ(Ask(*d, fossil::kWriteBlock, 0, 0, "a\xFF"s).ax, 2);
    EXPECT_EQ(Received(*d, pair.caller, 3), "a\xFF\xFF"s);
    WriteAll(pair.caller, "\xFF\xFD\x01z"s);
    ASSERT_TRUE(WaitFor(*d, [&] { return Ask(*d, fossil::kPeek).ax != fossil::kNothingWaiting; }));
    EXPECT_EQ(Ask(*d, fossil::kPeek).ax, 'z');
    ChildLine line = d->LendLine(0);
    ASSERT_EQ(line.keep_fds.size(), 1u);
    EXPECT_NE(line.keep_fds[0], pair.door);
    WriteAll(line.keep_fds[0], "\xFF"s);
    EXPECT_EQ(ReadUpTo(pair.caller, 2), "\xFF\xFF"s);
    d->ReturnLine(0);
    EXPECT_TRUE(Carrier(*d));
  }
  SocketPair pair;
  pid_t child = Spawn([&] {
    dup2(pair.door, 0);
    dup2(pair.door, 1);
    FakeScreen screen;
    auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", "telnet-stdio"}}, screen);
    if (Ask(*d, fossil::kInit).ax != fossil::kSignature) return 1;
    if (Ask(*d, fossil::kWriteBlock, 0, 0, "\xFF"s).ax != 1) return 2;
    if (!WaitFor(*d, [&] { return OutputEmpty(*d); })) return 3;
    return 0;
  });
  EXPECT_EQ(ReadUpTo(pair.caller, 14), greeting + "\xFF\xFF"s);
  EXPECT_EQ(Reap(child), 0);

  // Anything but a socket cannot be a telnet caller's line.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  FakeScreen screen;
  auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", "telnet-fd:" + std::to_string(p[0])}}, screen);
  EXPECT_THROW(Ask(*d, fossil::kInit), RuntimeError);
  close(p[0]);
  close(p[1]);
}

TEST(HostFossil, StdioLineIsStandardInputAndOutput) {
  int to_door[2], from_door[2];
  ASSERT_EQ(pipe(to_door), 0);
  ASSERT_EQ(pipe(from_door), 0);
  pid_t child = Spawn([&] {
    dup2(to_door[0], 0);
    dup2(from_door[1], 1);
    for (int fd : {to_door[0], to_door[1], from_door[0], from_door[1]}) close(fd);
    FakeScreen screen;
    auto d = MakeHostFossil(Environment{{"FOSSIL_PORT0", "stdio"}}, screen);
    if (Ask(*d, fossil::kInit).ax != fossil::kSignature) return 1;
    if (Ask(*d, fossil::kWriteBlock, 0, 0, "out").ax != 3) return 2;
    if (!WaitFor(*d, [&] { return Ask(*d, fossil::kPeek).ax == 'i'; })) return 3;
    if (d->LendLine(0).setting != "stdio" || (fcntl(0, F_GETFL) & O_NONBLOCK)) return 4;
    d->ReturnLine(0);
    Ask(*d, fossil::kPurgeInput);
    if (!WaitFor(*d, [&] { return !Carrier(*d); })) return 5;
    // The reader is gone: the bytes are lost, and no SIGPIPE ends the door.
    if (Ask(*d, fossil::kWriteBlock, 0, 0, "late").ax != 4 || !OutputEmpty(*d)) return 6;
    Ask(*d, fossil::kDeinit);
    if (fcntl(0, F_GETFL) & O_NONBLOCK) return 7;
    return 0;
  });
  close(to_door[0]);
  close(from_door[1]);
  EXPECT_EQ(ReadUpTo(from_door[0], 3), "out");
  close(from_door[0]);
  WriteAll(to_door[1], "i");
  close(to_door[1]);
  EXPECT_EQ(Reap(child), 0);
}

}  // namespace
}  // namespace kx
