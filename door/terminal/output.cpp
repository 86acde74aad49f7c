#include "door/terminal/output.h"

#include <algorithm>
#include <cstring>

#include "door/terminal/idle.h"
#include "door/terminal/input.h"
#include "door/terminal/port.h"
#include "platform/numtext.h"

namespace kx {

void SendLine(SessionContext& ctx, const std::string& text) { SendLineShowing(ctx, text, text.size(), 0); }

namespace {

// Writes the line to the console and adds it, as the caller gets it, to `remote`.
void ShowLine(SessionContext& ctx, const std::string& text, std::size_t from, std::size_t size, std::string& remote) {
  std::string local = text;
  const bool held = !text.empty() && text.back() == ';';
  if (held)
    DropLastChar(local);
  else
    local += "\r\n";
  from = std::min(from, local.size());
  size = std::min(size, local.size() - from);
  Screen& screen = ctx.platform.screen;
  screen.Write(std::string_view(local).substr(0, from));
  screen.WriteGlyphs(std::string_view(local).substr(from, size));
  screen.Write(std::string_view(local).substr(from + size));
  remote.append(text, 0, held ? text.size() - 1 : text.size());
  if (!held) remote += "\n\r";
}

}  // namespace

void SendLineShowing(SessionContext& ctx, const std::string& text, std::size_t from, std::size_t size) {
  std::string remote;
  ShowLine(ctx, text, from, size, remote);
  if (RemoteSession(ctx)) SendBlock(ctx, ctx.PortNumber, remote);
  // A line sent (a prompt above all) starts the idle clock of the wait after it.
  NoteActivity(ctx);
}

void LineGroup::AddShowing(const std::string& text, std::size_t from, std::size_t size) {
  ShowLine(ctx_, text, from, size, remote_);
}

void LineGroup::Send() {
  if (RemoteSession(ctx_)) SendBlock(ctx_, ctx_.PortNumber, remote_);
  remote_.clear();
  NoteActivity(ctx_);
}

void BlankLine(SessionContext& ctx) { SendLine(ctx, " "); }

namespace {

// An unfinished line longer than this is not held back for the next block.
constexpr std::size_t kMostCarried = 4096;

// The loops over every byte of a block run in pieces of a fixed length,
// which the compiler turns into vector code at any optimisation level; on
// x86-64 a second copy for AVX2 is chosen at run time where the machine has it.
constexpr std::size_t kPiece = 64;
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define KX_WIDE_LOOP __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef KX_WIDE_LOOP
#define KX_WIDE_LOOP
#endif

char Turned(char c) { return c == '\r' ? '\n' : c == '\n' ? '\r' : c; }

// The console's line ends made the line's: every CR and LF of a block as the
// console gets it stands in a CR LF, which becomes LF CR.
KX_WIDE_LOOP void TurnLineEnds(char* bytes, std::size_t size) {
  std::size_t i = 0;
  for (; i + kPiece <= size; i += kPiece)
    for (std::size_t k = 0; k < kPiece; ++k) bytes[i + k] = Turned(bytes[i + k]);
  for (; i < size; ++i) bytes[i] = Turned(bytes[i]);
}

// Nonzero when the byte pair is no part of lines that end in CR LF and not
// in ";": a CR without its LF, an LF without its CR, a ";" before the CR.
unsigned char Irregular(unsigned char before, unsigned char c) {
  const unsigned char cr_before = before == '\r', lf = c == '\n', cr = c == '\r', semicolon = before == ';';
  return static_cast<unsigned char>((cr_before ^ lf) | (cr & semicolon));
}

// No early way out, so that the loop runs many bytes at once.
KX_WIDE_LOOP bool AnyIrregular(const char* bytes, std::size_t size) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  unsigned char irregular = 0;
  std::size_t i = 1;
  for (; i + kPiece <= size; i += kPiece)
    for (std::size_t k = 0; k < kPiece; ++k) irregular |= Irregular(b[i + k - 1], b[i + k]);
  for (; i < size; ++i) irregular |= Irregular(b[i - 1], b[i]);
  return irregular != 0;
}

}  // namespace

std::span<char> TextSender::Room() {
  const std::size_t room = carried_ < block_ / 2 ? block_ - carried_ : block_;
  if (capacity_ < carried_ + room) {
    // Left uninitialised: the file's bytes fill it, and a short text should
    // not cost a whole block cleared.
    auto bigger = std::make_unique_for_overwrite<char[]>(carried_ + room);
    if (carried_ > 0) std::memcpy(bigger.get(), buffer_.get(), carried_);
    buffer_ = std::move(bigger);
    capacity_ = carried_ + room;
  }
  return {buffer_.get() + carried_, room};
}

bool TextSender::Add(std::size_t size) {
  if (ended_) return false;
  char* bytes = buffer_.get();
  std::size_t length = carried_ + size;
  if (const void* end = std::memchr(bytes + carried_, '\x1a', size)) {
    length = static_cast<std::size_t>(static_cast<const char*>(end) - bytes);
    ended_ = true;
  }
  if (length > 0) any_line_ = true;
  // An unfinished line waits for the rest of it, unless it is long.
  std::size_t cut = length;
  if (!ended_) {
    if (const void* lf = memrchr(bytes, '\n', length)) {
      const std::size_t after = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes) + 1;
      if (length - after <= kMostCarried) cut = after;
    }
  }
  Send(bytes, cut, false);
  std::memmove(bytes, bytes + cut, length - cut);
  carried_ = length - cut;
  return !ended_;
}

void TextSender::Finish() {
  Send(buffer_.get(), carried_, true);
  carried_ = 0;
}

// Lines ended by CR LF alone, none of them by ";", from a line's start:
// the console gets the bytes as they are.
bool TextSender::Regular(const char* bytes, std::size_t size) const {
  if (in_line_ || held_semicolon_ || after_cr_ || size < 2 || bytes[size - 1] != '\n' || bytes[0] == '\n')
    return false;
  return !AnyIrregular(bytes, size);
}

// The console's bytes line by line, the lines cut wherever the block ends.
void TextSender::Rebuild(const char* bytes, std::size_t size, bool last) {
  rebuilt_.clear();
  const char* at = bytes;
  const char* end = bytes + size;
  if (after_cr_ && at < end) {
    after_cr_ = false;
    if (*at == '\n') ++at;
  }
  while (at < end) {
    const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    if (!lf) lf = end;
    const char* cr = static_cast<const char*>(std::memchr(at, '\r', static_cast<std::size_t>(lf - at)));
    const char* line_end = cr ? cr : lf;
    if (line_end > at) {
      if (held_semicolon_) rebuilt_ += ';';
      held_semicolon_ = line_end[-1] == ';';
      rebuilt_.append(at, line_end - (held_semicolon_ ? 1 : 0));
      in_line_ = true;
    }
    if (line_end == end) break;
    // A line ending in ";" has no line end.
    if (!held_semicolon_) rebuilt_ += "\r\n";
    held_semicolon_ = in_line_ = false;
    at = line_end + 1;
    if (*line_end == '\r') {
      if (at == end)
        after_cr_ = true;
      else if (*at == '\n')
        ++at;
    }
  }
  if (last) {
    if (in_line_ && !held_semicolon_) rebuilt_ += "\r\n";
    in_line_ = held_semicolon_ = after_cr_ = false;
  }
}

void TextSender::Send(char* bytes, std::size_t size, bool last) {
  char* out = bytes;
  if (!Regular(bytes, size)) {
    Rebuild(bytes, size, last);
    out = rebuilt_.data();
    size = rebuilt_.size();
  }
  if (size == 0) return;
  ctx_.platform.screen.Write(std::string_view(out, size));
  TurnLineEnds(out, size);
  if (RemoteSession(ctx_)) SendBlock(ctx_, ctx_.PortNumber, std::string_view(out, size));
  NoteActivity(ctx_);
}

void DropLastChar(std::string& text) {
  if (!text.empty()) text.pop_back();
}

void TXTZENTR(std::string& text, std::int16_t width) {
  std::int16_t d = Wrap16(static_cast<long long>(width) - static_cast<long long>(text.size()));
  long long blanks = RoundHalfEven(d / 2.0);
  if (blanks > 0) text.insert(0, static_cast<std::size_t>(blanks), ' ');
}

namespace {

// PC colour number to ANSI colour digit: red and blue trade places. 8 keeps
// the digit of 1; any other value has none.
std::string ColourDigit(std::int16_t colour) {
  static constexpr char kDigits[] = "042615374";
  if (colour < 0 || colour > 8) return {};
  return std::string(1, kDigits[colour]);
}

}  // namespace

std::string ACOLOR(std::int16_t foreground, std::int16_t background) {
  std::string out = "\x1b[";
  if (foreground > 7) {
    out += "1;3";
    foreground = static_cast<std::int16_t>(foreground - 8);
  } else {
    out += "0;3";
  }
  out += ColourDigit(foreground);
  out += ";4";
  out += ColourDigit(background);
  out += "m";
  return out;
}

void FillColourTable(SessionContext& ctx) {
  for (std::size_t i = 0; i < ctx.ColourTable.size(); ++i)
    ctx.ColourTable[i] = ctx.AnsiEnabled ? ACOLOR(static_cast<std::int16_t>(i), 0) : std::string();
}

}  // namespace kx
