#include "door/terminal/input.h"

#include <algorithm>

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

namespace {

// What a key does to the line being entered.
enum class Edit { Insert, Erase, Enter, Drop };

constexpr unsigned char kEscape = 0x1B;
// No key's sequence is longer: the bytes held of a longer one.
constexpr std::size_t kLongestSequence = 16;

Edit EditOfByte(std::uint8_t byte) {
  if (byte == 8 || byte == 127) return Edit::Erase;  // most terminals send Delete for Backspace
  if (byte == 13) return Edit::Enter;
  // No control byte may reach a name, a list or the log.
  if (byte < 32) return Edit::Drop;
  return Edit::Insert;
}

// How a byte goes on with an escape sequence begun: CSI (ESC [ parameters
// and a final byte, and the Linux console's ESC [ [ X), SS3 (ESC O, an
// optional modifier digit, one byte).
enum class Step { More, Ended, NotPart };

Step SequenceStep(const std::string& sequence, std::uint8_t byte) {
  const bool printable = byte >= 0x20 && byte <= 0x7E;
  if (sequence.size() == 1) return byte == '[' || byte == 'O' ? Step::More : Step::NotPart;
  if (!printable) return Step::NotPart;
  if (sequence[1] == 'O') return sequence.size() == 2 && byte >= '0' && byte <= '9' ? Step::More : Step::Ended;
  if (sequence.size() >= 3 && sequence[2] == '[') return Step::Ended;
  if (sequence.size() == 2 && byte == '[') return Step::More;
  return byte >= 0x40 ? Step::Ended : Step::More;
}

// Delete, with or without a modifier: ESC [ 3 ~, ESC [ 3 ; m ~.
bool IsDelete(const std::string& sequence) {
  if (sequence == "\x1b[3~") return true;
  if (!sequence.starts_with("\x1b[3;") || !sequence.ends_with('~') || sequence.size() < 6) return false;
  return std::all_of(sequence.begin() + 4, sequence.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

// A caller's byte: an escape sequence is one key, Delete erasing, every
// other (cursor keys, Home, End, Insert, function keys) dropped whole; an
// Escape that begins none is dropped.
Edit EditOfCallerByte(KeyState& keys, std::uint8_t byte) {
  std::string& sequence = keys.Sequence;
  if (!sequence.empty()) {
    const Step step = SequenceStep(sequence, byte);
    if (step == Step::More) {
      // A runaway sequence is held no longer than any key's, and dropped.
      if (sequence.size() < kLongestSequence) sequence.push_back(static_cast<char>(byte));
      return Edit::Drop;
    }
    if (step == Step::Ended) {
      sequence.push_back(static_cast<char>(byte));
      const bool erase = IsDelete(sequence);
      sequence.clear();
      return erase ? Edit::Erase : Edit::Drop;
    }
    sequence.clear();
  }
  if (byte == kEscape) {
    sequence.push_back(static_cast<char>(byte));
    return Edit::Drop;
  }
  return EditOfByte(byte);
}

void EchoBytes(SessionContext& ctx, std::string_view bytes) {
  for (char c : bytes) {
    SendByteNoWait(ctx, ctx.PortNumber, static_cast<std::uint8_t>(c));
    LocalAnsiWrite(ctx, static_cast<std::uint8_t>(c));
  }
}

}  // namespace

void AcceptKey(SessionContext& ctx, std::size_t limit) {
  KeyState& keys = ctx.Keys;
  if (keys.NoKey != 0) return;
  const auto byte = static_cast<std::uint8_t>(keys.KeyCode);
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
  const Edit edit = keys.FromLine ? EditOfCallerByte(keys, byte) : EditOfByte(byte);
  keys.KeyCode = static_cast<std::int16_t>(edit == Edit::Erase ? 8 : byte);
  keys.KeyText = std::string(1, static_cast<char>(keys.KeyCode));
  switch (edit) {
    case Edit::Insert:
      // A full entry takes no more characters; it still edits and ends.
      if (ctx.LineBuffer.size() >= limit) return;
      EchoBytes(ctx, keys.KeyText);
      ctx.LineBuffer += keys.KeyText;
      return;
    case Edit::Erase:
      // Erased on the screen too; nothing to erase, nothing echoed, so the
      // cursor never walks back into the prompt.
      if (ctx.LineBuffer.empty()) return;
      DropLastChar(ctx.LineBuffer);
      EchoBytes(ctx, "\b \b");
      return;
    case Edit::Enter:
      EchoBytes(ctx, "\r");
      return;
    case Edit::Drop:
      return;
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

namespace {

// The caller is still there to be told why the call ends; so is the sysop.
void TellTheCallEnds(SessionContext& ctx, const std::string& why) {
  SendLine(ctx, "");
  SendLine(ctx, ctx.ColourTable[12] + why);
}

}  // namespace

bool CallerGone(SessionContext& ctx) {
  if (CheckCarrier(ctx, ctx.PortNumber) == 0) {
    ctx.CallEnding = true;
    return true;
  }
  if (ctx.platform.fossil.StopRequested()) {
    if (!ctx.EndedBySysop) TellTheCallEnds(ctx, "The sysop has ended the call.");
    ctx.EndedBySysop = ctx.CallEnding = true;
    return true;
  }
  const bool reached_before = ctx.Idle.reached;
  if (!IdleLimitPassed(ctx)) return false;
  if (!reached_before) TellTheCallEnds(ctx, IdleLimitText(ctx, "No key") + ": the call ends.");
  ctx.CallEnding = true;
  return true;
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
