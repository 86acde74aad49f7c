// How the host screen shows code page 437 bytes on the sysop's terminal.
//
//  - Utf8: bytes 128 to 255 become their Unicode glyphs; every byte below 128
//    passes unchanged, so escape sequences and control bytes still work.
//  - Raw: every byte passes unchanged (a real code page 437 console, a file,
//    a pipe).
//
// Text that came from a caller goes through the glyph form instead: CR, LF,
// backspace and BEL still act, every other control byte is made visible, so a
// caller can never drive the sysop's terminal.
#pragma once

#include <string>
#include <string_view>

#include "platform/environment.h"

namespace kx {

enum class ScreenView { Utf8, Raw };

// True when the locale that LC_ALL, LC_CTYPE or LANG names (the first one set)
// has the UTF-8 character set.
bool LocaleIsUtf8(const Environment& env);
// KESTRIX_VIEW: "utf8" or "raw" force a view; "auto" takes Utf8 exactly when
// the output is a terminal and the locale is UTF-8. Any other value is a
// RuntimeError naming the setting.
ScreenView ChooseScreenView(const Environment& env, bool output_is_terminal);

// The bytes the terminal gets for Screen::Write.
std::string ViewBytes(std::string_view bytes, ScreenView view);
// The bytes the terminal gets for Screen::WriteGlyphs. In the raw view a
// control byte (0 to 31, 127) becomes "?"; the letters and lines from 128 on
// go as they are, for the terminal shows code page 437 itself.
std::string ViewGlyphs(std::string_view bytes, ScreenView view);

}  // namespace kx
