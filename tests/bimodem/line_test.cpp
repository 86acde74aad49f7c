#include "bimodem/line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/line_setting.h"

namespace kx::bimodem {
namespace {

TEST(Line, APurgeWaitsAFewCharacterTimesOnASerialLineAndNotElsewhere) {
  const struct {
    bool serial;
    std::optional<long long> speed;
    int quiet_ms;
  } rows[] = {
      {true, 300, 267},          // eight characters of ten bits
      {true, 2400, 100},         // the floor
      {true, 115200, 100},       //
      {true, 110, 500},          // never longer than an unknown speed
      {true, std::nullopt, 500}, // no /B
      {true, 0, 500},            //
      {false, 300, 0},           // a socket, pipe or pty: the speed is only a figure
      {false, std::nullopt, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.serial) + " " + std::to_string(row.speed.value_or(-1)));
    EXPECT_EQ(QuietMs(row.serial, row.speed), row.quiet_ms);
  }
}

constexpr char kCancel[] = "\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";

// The door's line as a socket pair: ours for the Line, the caller's end
// for the test.
struct Pair {
  Pair() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
    ours = sv[0];
    caller = sv[1];
  }
  ~Pair() {
    ::close(ours);
    if (caller >= 0) ::close(caller);
  }
  LineSetting Setting() const { return *ParseLineSetting("fd:" + std::to_string(ours)); }
  int ours = -1;
  int caller = -1;
};

// After a transfer cut short by the sysop the caller's program gets the
// cancel behind everything queued for it, however long that takes to leave,
// and the line is handed back once it answers; a program that never
// answers, or a caller who hangs up, holds nothing up for long.
TEST(Line, TheCancelWaitsForTheCallersAnswerBehindWhatIsQueued) {
  enum class Caller { Answers, Silent, HangsUp };
  for (const Caller caller : {Caller::Answers, Caller::Silent, Caller::HangsUp}) {
    SCOPED_TRACE(static_cast<int>(caller));
    Pair pair;
    // The transfer's bytes that fill the line; the caller reads them slowly,
    // longer in all than the wait for an answer.
    const int flags = ::fcntl(pair.ours, F_GETFL);
    ::fcntl(pair.ours, F_SETFL, flags | O_NONBLOCK);
    std::size_t queued = 0;
    const std::string block(4096, 'd');
    while (::send(pair.ours, block.data(), block.size(), MSG_DONTWAIT) > 0) queued += block.size();
    ::fcntl(pair.ours, F_SETFL, flags);
    ASSERT_GT(queued, 0u);

    std::atomic<bool> answered{false};
    std::string got;
    std::thread far([&] {
      char buf[1024];
      while (!got.ends_with(kCancel)) {
        ::poll(nullptr, 0, 5);
        const ssize_t n = ::read(pair.caller, buf, sizeof buf);
        if (n <= 0) return;
        got.append(buf, static_cast<std::size_t>(n));
      }
      if (caller == Caller::Answers) {
        answered.store(true);
        [[maybe_unused]] auto w = ::write(pair.caller, kCancel, sizeof kCancel - 1);
      } else if (caller == Caller::HangsUp) {
        ::close(pair.caller);
        pair.caller = -1;
      }
    });
    Line line(pair.Setting(), std::nullopt);
    line.CancelAndAwaitAnswer(kCancel, 200, 60000);
    const bool answered_when_handed_back = answered.load();
    far.join();
    EXPECT_EQ(got.size(), queued + sizeof kCancel - 1);
    EXPECT_TRUE(got.ends_with(kCancel));
    EXPECT_EQ(answered_when_handed_back, caller == Caller::Answers);
    EXPECT_EQ(line.Lost(), caller == Caller::HangsUp);
  }
}

}  // namespace
}  // namespace kx::bimodem
