// Byte-string helpers over code page 437 text.
#pragma once

#include <string>
#include <string_view>

namespace kx {

// Upper-cases "a" to "z" only.
std::string UpperAscii(std::string_view text);
// Compares without regard to the case of a–z.
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string TrimRight(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string Trim(std::string_view text);

// The Unicode text (UTF-8) of one code page 437 byte, as a screen shows it.
std::string_view Cp437Glyph(unsigned char byte);

}  // namespace kx
