#include "door/terminal/input.h"

#include "door/terminal/output.h"
#include "door/terminal/port.h"
#include "platform/numtext.h"

namespace kx {

void PollRemoteKey(SessionContext& ctx) {
  std::uint16_t word = PeekByte(ctx, ctx.PortNumber);
  ctx.Keys.NoKey = static_cast<std::int16_t>(word & 0xFF00);
  ctx.Keys.KeyCode = static_cast<std::int16_t>(word & 0x00FF);
  if (ctx.Keys.NoKey == 0) NoteKeyActivity(ctx);
}

void PollLocalKey(SessionContext& ctx) {
  if (ctx.Keys.NoKey == 0) return;
  ctx.Keys.KeyText = ctx.platform.keyboard.ReadKey();
  if (ctx.Keys.KeyText.empty()) return;
  ctx.Keys.KeyCode = static_cast<std::uint8_t>(ctx.Keys.KeyText[0]);
  ctx.Keys.NoKey = 0;
  NoteKeyActivity(ctx);
}

void AcceptKey(SessionContext& ctx) {
  KeyState& keys = ctx.Keys;
  if (keys.NoKey != 0) return;
  const auto byte = static_cast<std::uint8_t>(keys.KeyCode);
  keys.KeyText = std::string(1, static_cast<char>(byte));
  PurgeInput(ctx, ctx.PortNumber);
  SendByteNoWait(ctx, ctx.PortNumber, byte);
  LocalAnsiWrite(ctx, byte);
  if (byte == 8) {
    // A backspace on an empty line is echoed but not stored: it would only
    // end up as a control byte in a name.
    DropLastChar(ctx.LineBuffer);
  } else if (byte != 13) {
    ctx.LineBuffer += keys.KeyText;
  }
}

void WaitAnyKey(SessionContext& ctx) {
  BlankLine(ctx);
  SendLine(ctx, ctx.ColourTable[11] + "Press any key to continue ...");
  for (;;) {
    PollRemoteKey(ctx);
    if (CallerGone(ctx)) ctx.Keys.NoKey = 0;
    std::string local = ctx.platform.keyboard.ReadKey();
    if (ctx.Keys.NoKey == 0 || !local.empty()) return;
    IdleWait(ctx);
  }
}

bool CallerGone(SessionContext& ctx) { return CheckCarrier(ctx, ctx.PortNumber) == 0 || InactivityExpired(ctx); }

void NoteKeyActivity(SessionContext& ctx) { ctx.LastActivityMs = ctx.platform.clock.MonotonicMs(); }

bool InactivityExpired(SessionContext& ctx) {
  ctx.KeyWaitLeftMs = -1;
  if (!ctx.InactivityReached) {
    if (ctx.Settings.inactivity_ms <= 0) return false;
    long long now = ctx.platform.clock.MonotonicMs();
    if (ctx.LastActivityMs < 0) ctx.LastActivityMs = now;
    ctx.KeyWaitLeftMs = ctx.LastActivityMs + ctx.Settings.inactivity_ms - now;
    if (ctx.KeyWaitLeftMs >= 0) return false;
    ctx.InactivityReached = true;
    ctx.platform.screen.Write("\r\n\xFE No key for " + Digits(ctx.Settings.inactivity_minutes) +
                              " minutes: the caller is taken as gone.\r\n");
  }
  ctx.CarrierFlag = 0;
  return true;
}

}  // namespace kx
