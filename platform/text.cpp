/*
 * Byte-wise helpers that return new strings or a plain answer and leave their input alone.
 * Whole-string upper-casing and the comparison both go through the single-character form, so bytes
 * from 128 up stay as they are there. The trimming and splitting functions take only the space as
 * a blank; a tab counts as text.
 */
#include "platform/text.h"

namespace kx {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

std::string TrimRight(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return std::string(text.substr(0, end));
}

std::string TrimLeft(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  return std::string(text.substr(start));
}

std::string Trim(std::string_view text) { return TrimLeft(TrimRight(text)); }

std::vector<std::string> SplitAtBlanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    // After trailing spaces both loops stop at the end with i equal to start, so "A  B " gives two
    // words and no empty third.
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::string Quoted(std::string_view name) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  // Read as unsigned: where char is signed, a byte from 128 up would be negative, pass the c <
  // 0x20 test and index kHex out of range.
  for (unsigned char c : name) {
    if (c == '\\' || c == '"')
      out += std::string{'\\', static_cast<char>(c)};
    else if (c < 0x20 || c == 0x7F)
      out += std::string{'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    else
      out += static_cast<char>(c);
  }
  return out + "\"";
}

}  // namespace kx
