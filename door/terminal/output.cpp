#include "door/terminal/output.h"

#include <algorithm>

#include "door/terminal/idle.h"
#include "door/terminal/input.h"
#include "door/terminal/port.h"
#include "platform/numtext.h"

namespace kx {

void SendLine(SessionContext& ctx, const std::string& text) { SendLineShowing(ctx, text, text.size(), 0); }

void SendLineShowing(SessionContext& ctx, const std::string& text, std::size_t from, std::size_t size) {
  std::string local = text;
  std::string remote = text;
  if (!text.empty() && text.back() == ';') {
    DropLastChar(local);
    DropLastChar(remote);
  } else {
    local += "\r\n";
    remote += "\n\r";
  }
  from = std::min(from, local.size());
  size = std::min(size, local.size() - from);
  Screen& screen = ctx.platform.screen;
  screen.Write(std::string_view(local).substr(0, from));
  screen.WriteGlyphs(std::string_view(local).substr(from, size));
  screen.Write(std::string_view(local).substr(from + size));
  if (RemoteSession(ctx)) SendBlock(ctx, ctx.PortNumber, remote);
  // A line sent (a prompt above all) starts the idle clock of the wait after it.
  NoteActivity(ctx);
}

void BlankLine(SessionContext& ctx) { SendLine(ctx, " "); }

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
