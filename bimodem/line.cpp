/*
 * Holds the caller's descriptors around the runs of the transfer programs. The constructor records
 * their flags and terminal mode, PrepareForChild alters both for a child, and the destructor puts
 * them back. Drop and SendText poll the line together with DoorGoneFd, so a vanished door ends
 * their wait; a failed line shows in lost_, not as an exception.
 */
#include "bimodem/line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "bimodem/door_watch.h"
#include "platform/host/line_device.h"
#include "platform/host/raw_mode.h"
#include "platform/runtime_error.h"

namespace kx::bimodem {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStreamQuietMs = 20;
constexpr int kSerialQuietFloorMs = 100;
constexpr int kSerialQuietChars = 8;
constexpr int kUnknownSpeedQuietMs = 500;
constexpr int kPurgeLimitMs = 3000;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The mode sz gives its terminal: every byte through unchanged, no flow
// control by XON and XOFF, which ZMODEM escapes in its data.
termios TransferMode(const termios& found) {
  termios mode = RawEightBitMode(found);
  // Assigned rather than or-ed, so all other input flags, such as IXON and ICRNL, are cleared too.
  mode.c_iflag = IGNBRK;
  mode.c_oflag = 0;
  return mode;
}

}  // namespace

int QuietMs(bool serial, std::optional<long long> bits_per_second) {
  if (!serial) return kStreamQuietMs;
  if (!bits_per_second || *bits_per_second <= 0) return kUnknownSpeedQuietMs;
  // Ten bits a character: start, eight data bits, stop.
  const long long ms = (kSerialQuietChars * 10LL * 1000 + *bits_per_second - 1) / *bits_per_second;
  // Eight characters take 267 ms at 300 bits per second, rounded up. At 2400 the 34 ms rise to the
  // floor of 100; at 110 the 728 ms fall to 500.
  return static_cast<int>(std::clamp<long long>(ms, kSerialQuietFloorMs, kUnknownSpeedQuietMs));
}

Line::Line(const LineSetting& setting, std::optional<long long> speed) {
  switch (setting.kind) {
    case LineKind::Fd:
      in_ = out_ = setting.fd;
      break;
    case LineKind::Stdio:
      in_ = 0;
      out_ = 1;
      break;
    case LineKind::Device:
      in_ = out_ = OpenLineDevice(setting.path);
      if (in_ < 0) throw RuntimeError("cannot open the line", setting.path);
      // Only a descriptor opened here is closed by the destructor; those of fd:N and stdio stay
      // open.
      owned_ = true;
      break;
    default:
      throw RuntimeError("this line kind is served by the door, which hands its transfer program fd:N");
  }
  // Besides saving the flags for the destructor, this finds a descriptor that is not open, since
  // F_GETFL fails on it.
  in_flags_ = ::fcntl(in_, F_GETFL);
  out_flags_ = ::fcntl(out_, F_GETFL);
  if (in_flags_ < 0 || out_flags_ < 0) throw RuntimeError("the line's descriptor is not open");
  termios tio{};
  const bool terminal = ::tcgetattr(in_, &tio) == 0;
  // A pseudo-terminal answers tcgetattr as well, so it has to be told apart to get the short wait
  // of a stream.
  quiet_ms_ = QuietMs(terminal && !IsPseudoTerminal(in_), speed);
  if (terminal) {
    tty_ = std::make_unique<termios>(tio);
    if (setting.kind == LineKind::Device) {
      // Speed and flow control stay as the sysop set them.
      const termios raw = RawEightBitMode(tio);
      ::tcsetattr(in_, TCSANOW, &raw);
    }
  }
}

Line::~Line() {
  // Mode and flags go back before the close, while the descriptor is still valid.
  if (tty_) ::tcsetattr(in_, TCSANOW, tty_.get());
  if (in_flags_ >= 0) ::fcntl(in_, F_SETFL, in_flags_);
  if (out_flags_ >= 0 && out_ != in_) ::fcntl(out_, F_SETFL, out_flags_);
  if (owned_) ::close(in_);
}

void Line::DropUntilQuiet() { Drop(quiet_ms_); }

void Line::DropWaiting() { Drop(0); }

void Line::Drop(int quiet_ms) {
  const auto start = Clock::now();
  char buf[4096];
  // The limit is tested between polls, so a last wait can overrun it by up to quiet_ms.
  while (MsSince(start) < kPurgeLimitMs && !DoorGone()) {
    pollfd p[2] = {{in_, POLLIN, 0}, {DoorGoneFd(), POLLIN, 0}};
    const int ready = ::poll(p, 2, quiet_ms);
    if (ready < 0 && errno == EINTR) continue;
    // Zero from poll is the normal end: nothing arrived for quiet_ms, or with 0, nothing was
    // waiting.
    if (ready <= 0 || p[1].revents) return;
    // A hang-up can be reported together with waiting bytes. Those are read first, and the line
    // counts as lost only when no input is left.
    if (!(p[0].revents & POLLIN)) {
      lost_ = p[0].revents & (POLLHUP | POLLERR | POLLNVAL);
      return;
    }
    const ssize_t n = ::read(in_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      lost_ = true;
      return;
    }
  }
}

void Line::SendText(std::string_view text, int timeout_ms) {
  const auto start = Clock::now();
  const bool socket = IsSocket(out_);
  while (!text.empty()) {
    // The time covers the whole text, not each write, so a slow caller may get only its beginning.
    const long long left = timeout_ms - MsSince(start);
    if (left <= 0 || DoorGone()) return;
    pollfd p[2] = {{out_, POLLOUT, 0}, {DoorGoneFd(), POLLIN, 0}};
    const int ready = ::poll(p, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || p[1].revents) return;
    if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      lost_ = true;
      return;
    }
    // The flags exist only for sockets: a closed peer gives an error instead of SIGPIPE, and a
    // full buffer gives EAGAIN even on a blocking descriptor.
    const ssize_t n = socket ? ::send(out_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                             : ::write(out_, text.data(), text.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      lost_ = true;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Line::PrepareForChild() {
  ::fcntl(in_, F_SETFL, in_flags_ & ~O_NONBLOCK);
  if (out_ != in_) ::fcntl(out_, F_SETFL, out_flags_ & ~O_NONBLOCK);
  // sz sets the mode only on its standard input, which is ours now.
  if (tty_) {
    // Built from the mode as found, not the current one, so calling this before each child gives
    // the same result.
    const termios mode = TransferMode(*tty_);
    ::tcsetattr(in_, TCSANOW, &mode);
  }
}

}  // namespace kx::bimodem
