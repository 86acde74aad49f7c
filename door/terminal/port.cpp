#include "door/terminal/port.h"

#include <algorithm>

#include "door/terminal/idle.h"

namespace kx {

namespace {

// The kernel's queue tells no one when it has drained: the drain before the
// release looks at it this often.
constexpr long long kDrainSliceMs = 20;
// A block write's count is one 16-bit word.
constexpr std::size_t kMaxBlock = 0xFFFF;

FossilAnswer Ask(SessionContext& ctx, std::uint8_t function, std::int16_t port, std::uint8_t byte = 0,
                 std::string_view block = {}) {
  FossilRequest request;
  request.function = function;
  request.port = port;
  request.byte = byte;
  request.block = block;
  return ctx.platform.fossil.Call(request);
}

// The sooner of two timeouts, -1 standing for none.
long long Sooner(long long a, long long b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

// Sleeps in the driver until something happens: a byte, a key, output that
// can move, a hang-up, or `left_ms` (-1: no deadline), the time the pass
// before found left on its clock. A key wait also wakes for the local
// keyboard; an output wait must not, or keys left unread would wake it at
// once on every pass.
void IdleOn(SessionContext& ctx, std::int16_t port, bool for_keys, long long left_ms) {
  int keyboard_fd = -1;
  if (for_keys) {
    keyboard_fd = ctx.platform.keyboard.WaitFd();
    left_ms = Sooner(left_ms, ctx.platform.keyboard.WakeWithinMs());
  }
  // A deadline just reached still gets its pass after the wait.
  const long long timeout = left_ms < 0 ? -1 : std::min<long long>(left_ms + 1, 1LL << 30);
  ctx.platform.fossil.Wait(port, keyboard_fd, static_cast<int>(timeout));
}

// For an output wait whose pass made no progress, given the status word of
// the line: true while the wait should go on. Without carrier the bytes can
// never leave, so the time such waits may take is bounded over the whole run
// from the moment the carrier was first found gone.
bool KeepWaitingForOutput(SessionContext& ctx, std::uint16_t status) {
  if (status & fossil::kCarrierDetect) {
    ctx.DeadLineSinceMs = -1;
    // A caller who takes nothing for the idle limit is gone, as one who
    // types nothing is.
    const bool reached_before = ctx.Idle.reached;
    const bool gone = IdleLimitPassed(ctx);
    ctx.OutputWaitLeftMs = ctx.Idle.left_ms;
    if (gone && !reached_before)
      ctx.platform.screen.Write("\r\n\xFE " + IdleLimitText(ctx, "Nothing could be sent") +
                                ": the caller is taken as gone.\r\n");
    return !gone;
  }
  const long long now = ctx.platform.clock.MonotonicMs();
  if (ctx.DeadLineSinceMs < 0) ctx.DeadLineSinceMs = now;
  ctx.OutputWaitLeftMs = ctx.DeadLineSinceMs + ctx.Settings.dead_line_ms - now;
  return ctx.OutputWaitLeftMs > 0;
}

}  // namespace

bool PortInit(SessionContext& ctx, std::int16_t port) {
  FossilAnswer first = Ask(ctx, fossil::kInit, port);
  if (first.ax == fossil::kSignature) {
    if ((first.bx >> 8) < 5) ctx.platform.screen.Write("\xFE FOSSIL driver does not support Level 5 commands.\r\n");
    return true;
  }
  if (Ask(ctx, fossil::kInitPort, port).ax == fossil::kSignature) return true;
  ctx.platform.screen.Beep();
  ctx.platform.screen.Write("\xFE FOSSIL driver not found!\r\n");
  return false;
}

std::int16_t CheckCarrier(SessionContext& ctx, std::int16_t port) {
  std::uint16_t status = Ask(ctx, fossil::kStatus, port).ax;
  ctx.CarrierFlag = (status & fossil::kCarrierDetect) ? 1 : 0;
  if (ctx.CarrierFlag == 0) {
    ctx.platform.screen.Beep();
    ctx.platform.screen.Write("\n\r\xFE loss of carrier detected\r\n");
  }
  return ctx.CarrierFlag;
}

void PortClose(SessionContext& ctx, std::int16_t port) {
  for (;;) {
    std::uint16_t status = Ask(ctx, fossil::kStatus, port).ax;
    if (status & fossil::kOutputEmpty) break;
    if (!KeepWaitingForOutput(ctx, status)) break;
    IdleOn(ctx, port, false, Sooner(ctx.OutputWaitLeftMs, kDrainSliceMs));
  }
  Ask(ctx, fossil::kDeinit, port);
}

void SendBlock(SessionContext& ctx, std::int16_t port, std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::string_view rest = bytes.substr(pos, kMaxBlock);
    std::size_t accepted = std::min<std::size_t>(Ask(ctx, fossil::kWriteBlock, port, 0, rest).ax, rest.size());
    pos += accepted;
    if (accepted > 0) {
      NoteActivity(ctx);
      continue;
    }
    if (!KeepWaitingForOutput(ctx, Ask(ctx, fossil::kStatus, port).ax)) return;
    IdleOn(ctx, port, false, ctx.OutputWaitLeftMs);
  }
}

std::uint16_t PeekByte(SessionContext& ctx, std::int16_t port) { return Ask(ctx, fossil::kPeek, port).ax; }

void PurgeInput(SessionContext& ctx, std::int16_t port) { Ask(ctx, fossil::kPurgeInput, port); }

void DropUntilQuiet(SessionContext& ctx, std::int16_t port, int quiet_ms, int limit_ms) {
  Clock& clock = ctx.platform.clock;
  const long long start = clock.MonotonicMs();
  long long quiet_since = start;
  // The driver's wait may end early (news from before it, a signal), so the
  // clock decides; the passes are bounded as well, for a clock that stands.
  for (int pass = 0; pass < 4 * (limit_ms / quiet_ms + 1); ++pass) {
    const long long now = clock.MonotonicMs();
    if (PeekByte(ctx, port) != fossil::kNothingWaiting) {
      PurgeInput(ctx, port);
      quiet_since = now;
    }
    const long long left = quiet_since + quiet_ms - now;
    if (left <= 0 || now - start >= limit_ms) break;
    ctx.platform.fossil.Wait(port, -1, static_cast<int>(left));
  }
  PurgeInput(ctx, port);
}

std::uint16_t TakeByte(SessionContext& ctx, std::int16_t port) { return Ask(ctx, fossil::kReceive, port).ax; }

void SendByteNoWait(SessionContext& ctx, std::int16_t port, std::uint8_t byte) {
  Ask(ctx, fossil::kTransmitNoWait, port, byte);
}

void LocalAnsiWrite(SessionContext& ctx, std::uint8_t byte) { Ask(ctx, fossil::kLocalAnsiWrite, ctx.PortNumber, byte); }

bool RemoteSession(const SessionContext& ctx) { return ctx.ConnectSpeed > 0.0f; }

void IdleWait(SessionContext& ctx) { IdleOn(ctx, ctx.PortNumber, true, ctx.Idle.left_ms); }

}  // namespace kx
