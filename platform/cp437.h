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
// Bytes that some terminal takes as a control when it is sent them raw
// (bytes 128 to 159 are the 8-bit controls of many).
constexpr bool TerminalControl(unsigned char b) { return b < 32 || (b >= 127 && b < 160); }

}  // namespace kx
