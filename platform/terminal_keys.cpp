#include "platform/terminal_keys.h"

namespace kx {

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kF1 = 0x3B;
constexpr unsigned char kF6 = 0x40;
constexpr unsigned char kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D;
constexpr unsigned char kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;
// No key's sequence is longer; a longer run is not a key.
constexpr std::size_t kLongestSequence = 16;


std::string Extended(unsigned char scan) { return {'\0', static_cast<char>(scan)}; }

// ESC [ n ~
std::string FromNumber(int n) {
  switch (n) {
    case 1:
    case 7:
      return Extended(kHome);
    case 2:
      return Extended(kIns);
    case 3:
      return Extended(kDel);
    case 4:
    case 8:
      return Extended(kEnd);
    case 5:
      return Extended(kPgUp);
    case 6:
      return Extended(kPgDn);
  }
  if (n >= 11 && n <= 15) return Extended(static_cast<unsigned char>(kF1 + n - 11));
  if (n >= 17 && n <= 21) return Extended(static_cast<unsigned char>(kF6 + n - 17));
  return {};
}

// ESC [ X and ESC O X, modifiers ignored.
std::string FromFinal(char final) {
  switch (final) {
    case 'A':
      return Extended(kUp);
    case 'B':
      return Extended(kDown);
    case 'C':
      return Extended(kRight);
    case 'D':
      return Extended(kLeft);
    case 'H':
      return Extended(kHome);
    case 'F':
      return Extended(kEnd);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return Extended(static_cast<unsigned char>(kF1 + (final - 'P')));
  }
  return {};
}

}  // namespace

TerminalKey ParseTerminalKey(std::string_view bytes, bool final) {
  if (bytes.empty()) return {};
  auto first = static_cast<unsigned char>(bytes[0]);
  if (first != kEscape) {
    if (first == 127) return {1, "\b"};     // terminals send DEL for Backspace
    if (first == 0) return {1, Extended(3)};  // Ctrl-@, as a PC gives it
    return {1, std::string(1, bytes[0])};
  }
  const TerminalKey lone{1, "\x1b"};
  const TerminalKey more = final ? lone : TerminalKey{};
  if (bytes.size() < 2) return more;
  if (bytes[1] == 'O') {
    if (bytes.size() < 3) return more;
    return {3, FromFinal(bytes[2])};
  }
  if (bytes[1] != '[') return lone;
  if (bytes.size() >= 3 && bytes[2] == '[') {  // the Linux console's F1-F5
    if (bytes.size() < 4) return more;
    char f = bytes[3];
    return {4, f >= 'A' && f <= 'E' ? Extended(static_cast<unsigned char>(kF1 + (f - 'A'))) : std::string()};
  }
  std::size_t at = 2;
  while (at < bytes.size() && bytes[at] >= 0x30 && bytes[at] <= 0x3F) ++at;
  while (at < bytes.size() && bytes[at] >= 0x20 && bytes[at] <= 0x2F) ++at;
  if (at >= kLongestSequence) return lone;
  if (at >= bytes.size()) return more;
  auto final_byte = static_cast<unsigned char>(bytes[at]);
  if (final_byte < 0x40 || final_byte > 0x7E) return lone;
  if (final_byte != '~') return {at + 1, FromFinal(bytes[at])};
  int number = 0;
  for (std::size_t i = 2; i < at && bytes[i] >= '0' && bytes[i] <= '9' && number < 1000; ++i)
    number = number * 10 + (bytes[i] - '0');
  return {at + 1, FromNumber(number)};
}

}  // namespace kx
