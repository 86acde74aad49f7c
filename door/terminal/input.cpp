#include "door/terminal/input.h"

#include "door/terminal/output.h"
#include "door/terminal/idle.h"
#include "door/terminal/port.h"

namespace kx {

void PollRemoteKey(SessionContext& ctx) {
  std::uint16_t word = PeekByte(ctx, ctx.PortNumber);
  // Enter from a telnet or line-mode client is CR LF or CR NUL: one key.
  while (ctx.Keys.AfterCr && (word == '\n' || word == 0)) {
    TakeByte(ctx, ctx.PortNumber);
    word = PeekByte(ctx, ctx.PortNumber);
  }
  if (word != fossil::kNothingWaiting) ctx.Keys.AfterCr = false;
  ctx.Keys.NoKey = static_cast<std::int16_t>(word & 0xFF00);
  ctx.Keys.KeyCode = static_cast<std::int16_t>(word & 0x00FF);
  ctx.Keys.FromLine = ctx.Keys.NoKey == 0;
  if (ctx.Keys.NoKey == 0) NoteActivity(ctx);
}

void PollLocalKey(SessionContext& ctx) {
  if (ctx.Keys.NoKey == 0) return;
  ctx.Keys.KeyText = ctx.platform.keyboard.ReadKey();
  if (ctx.Keys.KeyText.empty()) return;
  ctx.Keys.KeyCode = static_cast<std::uint8_t>(ctx.Keys.KeyText[0]);
  ctx.Keys.NoKey = 0;
  ctx.Keys.FromLine = false;
  NoteActivity(ctx);
}

void AcceptKey(SessionContext& ctx, std::size_t limit) {
  KeyState& keys = ctx.Keys;
  if (keys.NoKey != 0) return;
  auto byte = static_cast<std::uint8_t>(keys.KeyCode);
  // Most terminals send Delete for their Backspace key.
  if (byte == 127) byte = 8;
  keys.KeyCode = byte;
  keys.KeyText = std::string(1, static_cast<char>(byte));
  const bool keep = ctx.Settings.type_ahead == TypeAhead::Keep;
  if (keys.FromLine && keep) {
    // Only this key is taken; what the caller sent behind it are the keys
    // of the next passes, and an LF or NUL of the same Enter goes with it.
    TakeByte(ctx, ctx.PortNumber);
    if (byte == 13) {
      const std::uint16_t next = PeekByte(ctx, ctx.PortNumber);
      if (next == '\n' || next == 0) TakeByte(ctx, ctx.PortNumber);
    }
  } else if (!keep) {
    PurgeInput(ctx, ctx.PortNumber);
  }
  if (keys.FromLine && byte == 13) keys.AfterCr = true;
  // A full entry takes no more characters; it still edits and ends.
  if (byte != 8 && byte != 13 && ctx.LineBuffer.size() >= limit) return;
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

bool CallerGone(SessionContext& ctx) {
  return CheckCarrier(ctx, ctx.PortNumber) == 0 || IdleLimitPassed(ctx, "No key");
}

std::string EnterLine(SessionContext& ctx, const LineEntry& entry) {
  KeyState& keys = ctx.Keys;
  SendLineShowing(ctx, entry.prompt, entry.shown_from, entry.shown_size);
  ctx.LineBuffer.clear();
  for (;;) {
    PollRemoteKey(ctx);
    PollLocalKey(ctx);
    AcceptKey(ctx, entry.limit);
    if (CallerGone(ctx)) {
      keys.KeyCode = 13;
      keys.KeyText.assign(1, '\r');
    }
    if (keys.KeyCode == 13) break;
    // After a key the next may be waiting already.
    if (keys.NoKey != 0) IdleWait(ctx);
  }
  return ctx.LineBuffer;
}

}  // namespace kx
