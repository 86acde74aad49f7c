// Byte-string helpers over code page 437 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Upper-cases "a" to "z" only; the other bytes stay.
char UpperAscii(char c);
char LowerAscii(char c);
std::string UpperAscii(std::string_view text);
// Compares without regard to the case of a–z.
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string TrimRight(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string Trim(std::string_view text);
// The words of a text, as a command line splits at blanks.
std::vector<std::string> SplitAtBlanks(std::string_view text);
// A name from outside between double quotes, its controls, quotes and
// backslashes written as escapes, so it can never end or forge a line of a
// log.
std::string Quoted(std::string_view name);

}  // namespace kx
