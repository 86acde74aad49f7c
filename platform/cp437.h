// Code page 437 on today's terminals: the Unicode picture of each byte, and
// which bytes a terminal acts on instead of showing them.
#pragma once

#include <string_view>

namespace kx {

// The Unicode text (UTF-8) of one code page 437 byte, as a screen shows it.
std::string_view Cp437Glyph(unsigned char byte);

// Bell, backspace, tab, line feed, carriage return and the escape of an ANSI
// sequence: what a PC console acts on rather than shows.
constexpr bool ConsoleActsOn(unsigned char b) { return b == 7 || b == 8 || b == 9 || b == 10 || b == 13 || b == 27; }
// The controls that text from a caller may still use on the sysop's screen:
// they move the cursor or beep, and can do nothing else.
constexpr bool ActsInCallerText(unsigned char b) { return b == '\r' || b == '\n' || b == '\b' || b == '\a'; }
// The control bytes of a terminal: below 32, and 127. A terminal that shows
// code page 437 itself takes every byte from 128 on as a letter or a line.
constexpr bool TerminalControl(unsigned char b) { return b < 32 || b == 127; }

}  // namespace kx
