#include "bimodem/caller_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace kx::bimodem {
namespace {

const std::string kCan5(5, '\x18');

TEST(AbortWatch, FiveCanInARowWhereverTheReadsSplitThem) {
  const struct {
    const char* what;
    std::vector<std::string> reads;
    bool seen;
  } rows[] = {
      {"five at once", {kCan5}, true},
      {"split across reads", {"\x18\x18", "", "\x18", "\x18\x18"}, true},
      {"after data", {"data" + kCan5}, true},
      {"lrzsz's cancel", {std::string(10, '\x18') + std::string(10, '\b')}, true},
      {"four, then a byte, then one", {"\x18\x18\x18\x18", "A", "\x18"}, false},
      // ZDLE is CAN: each header has one, and escaped data never two in a row.
      {"a receiver's hex headers", {"**\x18" "B0100000023be50\r\n\x11", "**\x18" "B0900000000a87c\r\n\x11"}, false},
      {"escaped CANs", {"\x18X\x18X\x18X\x18X\x18X\x18X"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    AbortWatch watch;
    bool seen = false;
    for (const auto& r : row.reads) seen = watch.Seen(r);
    EXPECT_EQ(seen, row.seen);
  }
  // Once seen, it stays seen.
  AbortWatch watch;
  ASSERT_TRUE(watch.Seen(kCan5));
  EXPECT_TRUE(watch.Seen("after"));
}

// The caller's end of a socket pair, and the input on the other; `Pump`
// runs the input as the child's run does until nothing is ready.
class Input : public testing::Test {
 protected:
  Input() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
    line_ = sv[0];
    caller_ = sv[1];
    input_ = std::make_unique<CallerInput>(line_);
  }
  ~Input() override {
    input_.reset();
    ::close(line_);
    if (caller_ >= 0) ::close(caller_);
  }

  // False once the input said stop.
  bool Pump() {
    for (;;) {
      const auto next = input_->Next();
      if (next.fd < 0) return true;
      pollfd p{next.fd, static_cast<short>(next.write ? POLLOUT : POLLIN), 0};
      if (::poll(&p, 1, 50) <= 0) return true;
      if (!input_->Ready()) return false;
    }
  }

  // What the child can read now, without waiting.
  std::string ChildReads() {
    std::string got;
    char buf[65536];
    for (;;) {
      pollfd p{input_->ChildFd(), POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return got;
      const ssize_t n = ::read(input_->ChildFd(), buf, sizeof buf);
      if (n <= 0) return got;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }

  void Send(const std::string& bytes) const {
    ASSERT_EQ(::write(caller_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  int line_ = -1;
  int caller_ = -1;
  std::unique_ptr<CallerInput> input_;
};

TEST_F(Input, EveryByteReachesTheChildUnchangedEvenWhenItReadsLate) {
  std::mt19937 gen(7);
  // More than a pipe holds: reading from the line waits for the child.
  std::string sent(300000, '\0');
  for (auto& c : sent) c = static_cast<char>(gen() % 0x18);  // no CAN
  std::thread caller([&] { Send(sent); });
  std::string got;
  for (int round = 0; round < 1000 && got.size() < sent.size(); ++round) {
    ASSERT_TRUE(Pump());
    got += ChildReads();
  }
  caller.join();
  EXPECT_EQ(got, sent);
}

TEST_F(Input, TheAbortStopsTheChild) {
  Send("ZRPOS\x18\x18\x18\x18");
  EXPECT_TRUE(Pump());
  EXPECT_FALSE(input_->AbortSeen());
  Send("\x18");
  EXPECT_FALSE(Pump());
  EXPECT_TRUE(input_->AbortSeen());
  // What came with the abort is passed on, the abort included.
  EXPECT_EQ(ChildReads(), "ZRPOS" + kCan5);
}

TEST_F(Input, AHangUpEndsTheChildsInput) {
  Send("last");
  ::close(caller_);
  caller_ = -1;
  EXPECT_TRUE(Pump());
  EXPECT_EQ(input_->Next().fd, -1);
  char buf[16];
  EXPECT_EQ(::read(input_->ChildFd(), buf, sizeof buf), 4);
  EXPECT_EQ(::read(input_->ChildFd(), buf, sizeof buf), 0);
}

}  // namespace
}  // namespace kx::bimodem
