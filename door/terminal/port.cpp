#include "door/terminal/port.h"

#include <algorithm>


namespace kx {

namespace {

// Long enough to cost nothing while idle, short enough that a line which
// signals nothing (a modem line change) is still seen at once.
constexpr int kIdleMs = 40;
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

// A key wait also wakes for the local keyboard; an output wait must not, or
// keys left unread would wake it at once on every pass.
void IdleOn(SessionContext& ctx, std::int16_t port, bool for_keys) {
  ctx.platform.fossil.Wait(port, for_keys ? ctx.platform.keyboard.WaitFd() : -1, kIdleMs);
}

// For an output wait whose pass made no progress, given the status word of
// the line: true while the wait should go on. Without carrier the bytes can
// never leave, so the time such waits may take is bounded over the whole run
// from the moment the carrier was first found gone.
bool KeepWaitingForOutput(SessionContext& ctx, std::uint16_t status) {
  if (status & fossil::kCarrierDetect) {
    ctx.DeadLineSinceMs = -1;
    return true;
  }
  long long now = ctx.platform.clock.MonotonicMs();
  if (ctx.DeadLineSinceMs < 0) ctx.DeadLineSinceMs = now;
  return now - ctx.DeadLineSinceMs < ctx.Settings.dead_line_ms;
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
    IdleOn(ctx, port, false);
  }
  Ask(ctx, fossil::kDeinit, port);
}

void SendBlock(SessionContext& ctx, std::int16_t port, std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::string_view rest = bytes.substr(pos, kMaxBlock);
    std::size_t accepted = std::min<std::size_t>(Ask(ctx, fossil::kWriteBlock, port, 0, rest).ax, rest.size());
    pos += accepted;
    if (accepted > 0) continue;
    if (!KeepWaitingForOutput(ctx, Ask(ctx, fossil::kStatus, port).ax)) return;
    IdleOn(ctx, port, false);
  }
}

std::uint16_t PeekByte(SessionContext& ctx, std::int16_t port) { return Ask(ctx, fossil::kPeek, port).ax; }

void PurgeInput(SessionContext& ctx, std::int16_t port) { Ask(ctx, fossil::kPurgeInput, port); }

void SendByteNoWait(SessionContext& ctx, std::int16_t port, std::uint8_t byte) {
  Ask(ctx, fossil::kTransmitNoWait, port, byte);
}

void LocalAnsiWrite(SessionContext& ctx, std::uint8_t byte) { Ask(ctx, fossil::kLocalAnsiWrite, ctx.PortNumber, byte); }

bool RemoteSession(const SessionContext& ctx) { return ctx.ConnectSpeed > 0.0f; }

void IdleWait(SessionContext& ctx) { IdleOn(ctx, ctx.PortNumber, true); }

}  // namespace kx
