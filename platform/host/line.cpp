#include "platform/host/line.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/hangup.h"
#include "platform/host/raw_mode.h"
#include "platform/host/telnet_relay.h"
#include "platform/runtime_error.h"

namespace kx {

namespace {

// How often a wait looks at a modem's carrier line, which no poll reports.
constexpr int kCarrierSliceMs = 250;

// The receive buffer's size; what arrives beyond it is lost, as in a
// driver's overrun.
constexpr std::size_t kReceiveBuffer = 64 * 1024;
// The most one fill reads, so a sender that keeps the line full cannot hold
// a purge or a status request.
constexpr std::size_t kMostReadAtOnce = 64 * 1024;
// The transmit buffer holds up to this many bytes on the wire, and is
// written out once it holds the mark: large enough that a text sent line
// by line leaves in a few large writes.
constexpr std::size_t kTransmitBuffer = 64 * 1024;
constexpr std::size_t kTransmitMark = 16 * 1024;
// A lend waits for the buffer to leave in passes of this length, checking
// the carrier between them.
constexpr int kDrainPassMs = 40;

std::string ErrnoText(const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; }

// A pipe's reader may be gone: the write then fails with EPIPE instead of
// raising SIGPIPE, and a SIGPIPE it caused is taken back.
ssize_t WriteToPipe(int fd, const iovec* pieces, int count) {
  sigset_t pipe_only, old, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  ssize_t n = writev(fd, pieces, count);
  int error = errno;
  if (n < 0 && error == EPIPE && !was_pending) {
    timespec none{};
    sigtimedwait(&pipe_only, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return n;
}

// "HOST:PORT" of a socket address, an IPv6 host in brackets.
std::string AddressText(const sockaddr_storage& address) {
  char host[NI_MAXHOST] = "?";
  char port[NI_MAXSERV] = "?";
  getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host, port, sizeof port,
              NI_NUMERICHOST | NI_NUMERICSERV);
  const std::string h = host;
  return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + port;
}

// listen: and telnet: wait here, like a modem answering, for one caller.
int AcceptOneCaller(const LineSetting& setting, const std::string& text, Screen& console) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string port = std::to_string(setting.port);
  if (int rc = getaddrinfo(setting.host.c_str(), port.c_str(), &hints, &found); rc != 0)
    throw RuntimeError(std::string("cannot resolve the line's address (") + gai_strerror(rc) + ")", text);
  int listener = -1;
  std::string failure = "cannot listen on the line's address";
  for (addrinfo* ai = found; ai && listener < 0; ai = ai->ai_next) {
    int s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0) continue;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(s, ai->ai_addr, ai->ai_addrlen) == 0 && listen(s, 1) == 0) {
      listener = s;
    } else {
      failure = ErrnoText("cannot listen on the line's address");
      close(s);
    }
  }
  freeaddrinfo(found);
  if (listener < 0) throw RuntimeError(failure, text);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  console.Write("Waiting for a caller on " + AddressText(address) + "\r\n");
  console.Flush();
  int caller = -1;
  while (caller < 0) {
    length = sizeof address;
    caller = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (caller >= 0) break;
    const bool ended = HangUpRequested() || StopRequested();
    if ((errno == EINTR || errno == ECONNABORTED) && !ended) continue;
    std::string why = ended ? "stopped while waiting for a caller" : ErrnoText("cannot take a caller");
    close(listener);
    throw RuntimeError(why, text);
  }
  close(listener);
  console.Write("Caller from " + AddressText(address) + "\r\n");
  int one = 1;
  setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // key echoes go out at once
  return caller;
}

}  // namespace

std::unique_ptr<Line> Line::Open(const LineSetting& setting, const std::string& text, Screen& console) {
  std::unique_ptr<Line> line(new Line);
  line->setting_ = setting;
  line->text_ = text;
  switch (setting.kind) {
    case LineKind::Local:
      break;
    case LineKind::Stdio:
      line->Setup(0, 1, false);
      break;
    case LineKind::Fd:
      if (fcntl(setting.fd, F_GETFL) < 0) throw RuntimeError("the line's descriptor is not open", text);
      line->Setup(setting.fd, setting.fd, false);
      break;
    case LineKind::TelnetFd:
    case LineKind::TelnetStdio: {
      // The socket serves both directions, for the door and for the relay
      // that a child uses.
      const int fd = setting.kind == LineKind::TelnetFd ? setting.fd : 0;
      if (fcntl(fd, F_GETFL) < 0) throw RuntimeError("the line's descriptor is not open", text);
      if (KindOf(fd) != FdKind::Socket) throw RuntimeError("the line's descriptor is not a socket", text);
      line->Setup(fd, fd, false);
      line->StartTelnet();
      break;
    }
    case LineKind::Device: {
      int fd = open(setting.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) throw RuntimeError(ErrnoText("cannot open the line"), text);
      if (!isatty(fd)) {
        close(fd);
        throw RuntimeError("the line is not a terminal device", text);
      }
      line->Setup(fd, fd, true);
      break;
    }
    case LineKind::Listen:
    case LineKind::Telnet:
      line->Setup(AcceptOneCaller(setting, text, console), -1, true);
      if (setting.kind == LineKind::Telnet) line->StartTelnet();
      break;
  }
  return line;
}

void Line::StartTelnet() {
  telnet_ = true;
  outgoing_ = TelnetFilter::Greeting();
  Flush();
}

Line::FdKind Line::KindOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return FdKind::Other;
  if (S_ISSOCK(st.st_mode)) return FdKind::Socket;
  if (S_ISFIFO(st.st_mode)) return FdKind::Pipe;
  if (isatty(fd)) return FdKind::Terminal;
  return FdKind::Other;
}

void Line::Setup(int in_fd, int out_fd, bool owned) {
  in_fd_ = in_fd;
  out_fd_ = out_fd < 0 ? in_fd : out_fd;
  owned_ = owned;
  in_kind_ = KindOf(in_fd_);
  out_kind_ = KindOf(out_fd_);
  saved_in_flags_ = fcntl(in_fd_, F_GETFL);
  saved_out_flags_ = fcntl(out_fd_, F_GETFL);
  if (owned_) {
    saved_in_flags_ &= ~O_NONBLOCK;
    saved_out_flags_ &= ~O_NONBLOCK;
  }

  std::vector<int> terminal_fds;
  if (isatty(in_fd_)) terminal_fds.push_back(in_fd_);
  if (out_fd_ != in_fd_ && isatty(out_fd_)) {
    struct stat in_st {}, out_st {};
    bool same = isatty(in_fd_) && fstat(in_fd_, &in_st) == 0 && fstat(out_fd_, &out_st) == 0 &&
                in_st.st_rdev == out_st.st_rdev;
    if (!same) terminal_fds.push_back(out_fd_);
  }
  for (int fd : terminal_fds) {
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) continue;
    termios raw = RawMode(saved);
    tcsetattr(fd, TCSANOW, &raw);
    terminals_.push_back({fd, saved, raw});
  }
  int bits = 0;
  modem_lines_ = in_kind_ == FdKind::Terminal && ioctl(in_fd_, TIOCMGET, &bits) == 0;
  SetNonBlocking(true);
}

void Line::SetNonBlocking(bool on) {
  fcntl(in_fd_, F_SETFL, on ? saved_in_flags_ | O_NONBLOCK : saved_in_flags_);
  if (out_fd_ != in_fd_) fcntl(out_fd_, F_SETFL, on ? saved_out_flags_ | O_NONBLOCK : saved_out_flags_);
}

Line::~Line() {
  Return();
  if (in_fd_ < 0) return;
  bool dead = hung_up_ || HangUpRequested();
  if (!dead) Flush();
  for (auto it = terminals_.rbegin(); it != terminals_.rend(); ++it) {
    // Bytes that can no longer leave would hold the close.
    if (dead) tcflush(it->fd, TCOFLUSH);
    tcsetattr(it->fd, TCSANOW, &it->saved);
  }
  SetNonBlocking(false);
  if (!owned_) return;
  if (in_kind_ == FdKind::Socket) {
    // Unread input would make the close a reset, which can cost the caller
    // the last bytes sent.
    char sink[4096];
    for (std::size_t total = 0; total < kMostReadAtOnce;) {
      ssize_t n = recv(in_fd_, sink, sizeof sink, MSG_DONTWAIT);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    shutdown(in_fd_, SHUT_WR);
  }
  close(in_fd_);
}

void Line::Fill(bool always) {
  if (in_fd_ < 0 || lent_ || hung_up_ || (!always && !may_read_)) return;
  char chunk[4096];
  for (std::size_t total = 0; total < kMostReadAtOnce;) {
    ssize_t n = read(in_fd_, chunk, sizeof chunk);
    if (n == 0) {
      hung_up_ = news_ = true;
      break;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) hung_up_ = news_ = true;
      may_read_ = false;
      break;
    }
    total += static_cast<std::size_t>(n);
    std::string_view data(chunk, static_cast<std::size_t>(n));
    std::string filtered;
    if (telnet_) {
      filtered = filter_.Receive(data);
      outgoing_ += filter_.TakeReplies();
      data = filtered;
    }
    std::size_t room = kReceiveBuffer - std::min(received_.size(), kReceiveBuffer);
    received_.append(data.substr(0, room));
    if (!data.empty()) news_ = true;
    // A short read emptied the line: the next read waits for a poll to
    // say there is more. A purge reads on, for a hang-up behind the bytes.
    if (!always && static_cast<std::size_t>(n) < sizeof chunk && in_kind_ != FdKind::Other) {
      may_read_ = false;
      break;
    }
  }
  Flush();
}

std::size_t Line::WriteSome(std::string_view bytes, std::string_view more) {
  const std::size_t size = bytes.size() + more.size();
  if (out_fd_ < 0 || broken_) return size;
  if (size == 0) return 0;
  iovec pieces[2] = {{const_cast<char*>(bytes.data()), bytes.size()}, {const_cast<char*>(more.data()), more.size()}};
  const int count = more.empty() ? 1 : 2;
  for (;;) {
    ssize_t n;
    if (out_kind_ == FdKind::Socket) {
      msghdr message{};
      message.msg_iov = pieces;
      message.msg_iovlen = static_cast<std::size_t>(count);
      n = sendmsg(out_fd_, &message, MSG_NOSIGNAL);
    } else if (out_kind_ == FdKind::Pipe) {
      n = WriteToPipe(out_fd_, pieces, count);
    } else {
      n = writev(out_fd_, pieces, count);
    }
    if (n > 0) queue_empty_ = false;
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    hung_up_ = broken_ = true;
    return size;
  }
}

void Line::Flush() {
  if (outgoing_.empty() || lent_) return;
  outgoing_.erase(0, WriteSome(outgoing_));
  output_blocked_ = !outgoing_.empty();
}

// The child writes to the line itself: what the door sent must be on the
// line first. Bytes for a line that went down are dropped.
void Line::DrainForChild() {
  for (;;) {
    Flush();
    if (outgoing_.empty()) return;
    int bits = 0;
    if (HangUpRequested() || hung_up_ ||
        (modem_lines_ && ioctl(in_fd_, TIOCMGET, &bits) == 0 && !(bits & TIOCM_CAR))) {
      outgoing_.clear();
      output_blocked_ = false;
      return;
    }
    // Input is not read here: it belongs to the child.
    pollfd out{out_fd_, POLLOUT, 0};
    if (poll(&out, 1, kDrainPassMs) > 0 && (out.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(out.revents & POLLOUT))
      hung_up_ = true;
  }
}

std::uint16_t Line::Peek() {
  Fill();
  if (received_.empty()) return fossil::kNothingWaiting;
  return static_cast<unsigned char>(received_.front());
}

std::uint16_t Line::Take() {
  const std::uint16_t next = Peek();
  if (next != fossil::kNothingWaiting) received_.erase(0, 1);
  return next;
}

void Line::DropWaiting() {
  Flush();
  received_.clear();
  // What waits on the line is dropped too, whatever the last read found.
  Fill(true);
  received_.clear();
}

std::size_t Line::Transmit(std::string_view bytes) {
  // Local, or a line that broke: bytes are taken and lost, as a serial port
  // goes on sending into a line whose caller has gone.
  if (out_fd_ < 0 || broken_) return bytes.size();
  // A large block that fits beside what the buffer holds waits there for
  // the next; one that does not goes out with it in one write, itself
  // uncopied: a line takes a few large writes at less cost than many.
  const bool large =
      bytes.size() >= kTransmitMark && (!telnet_ || !std::memchr(bytes.data(), 0xFF, bytes.size()));
  std::size_t sent = 0;
  if (large && outgoing_.size() + bytes.size() > kTransmitBuffer && !output_blocked_) {
    const std::size_t held = outgoing_.size();
    const std::size_t written = WriteSome(outgoing_, bytes);
    outgoing_.erase(0, std::min(written, held));
    sent = written > held ? written - held : 0;
    bytes.remove_prefix(sent);
    output_blocked_ = !bytes.empty();
  }
  std::size_t room = kTransmitBuffer - std::min(outgoing_.size(), kTransmitBuffer);
  std::size_t taken = 0;
  if (telnet_) {
    // A 255 goes as two; only whole pairs are taken.
    bool split = false;
    taken = TelnetFilter::Carried(bytes, room, split);
    if (split) --taken;
    outgoing_ += TelnetFilter::EscapeOutgoing(bytes.substr(0, taken));
  } else {
    taken = std::min(room, bytes.size());
    outgoing_.append(bytes.substr(0, taken));
  }
  // A line that left bytes in the buffer is tried again by the next flush
  // or wait, not by every write.
  if (!large && outgoing_.size() >= kTransmitMark && !output_blocked_) Flush();
  if (taken < bytes.size()) refused_ = true;
  return sent + taken;
}

bool Line::Carrier() {
  if (HangUpRequested()) return false;
  if (in_fd_ < 0) return true;
  Fill();
  // A caller that sent bytes and then left is still there until they are read.
  if (hung_up_ && received_.empty()) return false;
  int bits = 0;
  if (modem_lines_ && ioctl(in_fd_, TIOCMGET, &bits) == 0 && !(bits & TIOCM_CAR)) return false;
  return true;
}

bool Line::OutputEmpty() {
  if (out_fd_ < 0 || broken_) return true;
  Flush();
  if (!outgoing_.empty()) return false;
  if (queue_empty_) return true;
  unsigned long request;
  switch (out_kind_) {
    case FdKind::Socket:
      request = SIOCOUTQ;
      break;
    case FdKind::Terminal:
      request = TIOCOUTQ;
      break;
    case FdKind::Pipe:
      request = FIONREAD;
      break;
    default:
      return true;
  }
  int queued = 0;
  if (ioctl(out_fd_, request, &queued) != 0) return true;
  // Only a write fills the queue again.
  if (queued == 0) {
    queue_empty_ = true;
    return true;
  }
  // A caller that reset the connection leaves its unacknowledged bytes
  // counted; no later write may come to find out.
  int error = 0;
  socklen_t size = sizeof error;
  if (out_kind_ == FdKind::Socket && getsockopt(out_fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) {
    hung_up_ = broken_ = true;
    return true;
  }
  return false;
}

void Line::Wait(int keyboard_fd, int timeout_ms) {
  // News since the last wait ends this one at once, but only once, or a
  // loop that leaves received bytes waiting would never sleep.
  Fill();
  // So does room made since a write was refused: the flush may have found
  // the line ready to take the whole buffer.
  bool room = refused_ && kTransmitBuffer - std::min(outgoing_.size(), kTransmitBuffer) >= kTransmitMark;
  refused_ = false;
  if (news_ || room) {
    news_ = false;
    return;
  }
  pollfd fds[4];
  nfds_t count = 0;
  int in_at = -1;
  int out_at = -1;
  // A line known to be down is not watched: it would report its hang-up at
  // once, every time.
  if (in_fd_ >= 0 && !lent_ && !hung_up_) {
    in_at = static_cast<int>(count);
    fds[count++] = {in_fd_, POLLIN | POLLRDHUP, 0};
    if (!outgoing_.empty()) {
      if (out_fd_ == in_fd_) {
        fds[in_at].events |= POLLOUT;
        out_at = in_at;
      } else {
        out_at = static_cast<int>(count);
        fds[count++] = {out_fd_, POLLOUT, 0};
      }
    }
  }
  if (keyboard_fd >= 0) fds[count++] = {keyboard_fd, POLLIN, 0};
  const int wake_at = static_cast<int>(count);
  fds[count++] = {HangUpWakeFd(), POLLIN, 0};
  // A modem's DCD wakes no poll: its loss is looked for in slices.
  if (modem_lines_ && !hung_up_ && (timeout_ms < 0 || timeout_ms > kCarrierSliceMs)) timeout_ms = kCarrierSliceMs;
  if (poll(fds, count, timeout_ms) <= 0) return;
  if (fds[wake_at].revents & POLLIN) DrainHangUpWake();
  if (in_at >= 0 && (fds[in_at].revents & ~POLLOUT)) may_read_ = true;
  if (out_at >= 0 && (fds[out_at].revents & POLLOUT)) Flush();
  if (in_at >= 0 && (fds[in_at].revents & (POLLHUP | POLLERR | POLLNVAL))) {
    Fill();
    hung_up_ = true;
  }
}

ChildLine Line::Lend() {
  if (lent_) return {};
  if (telnet_) {
    // The relay sends what the buffer holds before anything of the child's.
    relay_ = std::make_unique<TelnetRelay>(in_fd_, filter_, std::move(outgoing_));
    outgoing_.clear();
    output_blocked_ = false;
    lent_ = true;
    int fd = relay_->ChildFd();
    return {"fd:" + std::to_string(fd), {fd}};
  }
  switch (setting_.kind) {
    case LineKind::Local:
      lent_ = true;
      return {"local", {}};
    case LineKind::Stdio:
      DrainForChild();
      SetNonBlocking(false);
      lent_ = true;
      return {"stdio", {}};
    default:
      DrainForChild();
      SetNonBlocking(false);
      if (owned_) fcntl(in_fd_, F_SETFD, 0);
      lent_ = true;
      return {"fd:" + std::to_string(in_fd_), {in_fd_}};
  }
}

void Line::Return() {
  if (!lent_) return;
  lent_ = false;
  // The child read and wrote the line: what waits on it is not known.
  may_read_ = true;
  queue_empty_ = false;
  if (relay_) {
    TelnetRelay::Rest rest = relay_->Stop();
    relay_.reset();
    outgoing_ = std::move(rest.to_caller);
    if (rest.caller_gone) hung_up_ = true;
  } else if (in_fd_ >= 0) {
    SetNonBlocking(true);
    if (owned_) fcntl(in_fd_, F_SETFD, FD_CLOEXEC);
  }
  // The child may have set a mode of its own.
  for (const auto& t : terminals_) tcsetattr(t.fd, TCSANOW, &t.raw);
  Flush();
}

}  // namespace kx
