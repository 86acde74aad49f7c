#include "platform/terminal_keys.h"

#include <array>

namespace kx {

namespace {

constexpr unsigned char kEscape = 0x1B;
// No key's sequence is longer; a longer run is not a key.
constexpr std::size_t kLongestSequence = 16;

// The keys that a PC keyboard gives as 0 and a scan code, with the codes it
// gives alone and with Shift, Ctrl or Alt held. Shift leaves the cursor and
// editing keys as they are.
struct PcKey {
  unsigned char plain, shift, ctrl, alt;
};
constexpr PcKey kF[12] = {
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A}, {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D}, {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70}, {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
};
constexpr PcKey kHome{0x47, 0x47, 0x77, 0x97}, kUp{0x48, 0x48, 0x8D, 0x98}, kPgUp{0x49, 0x49, 0x84, 0x99};
constexpr PcKey kLeft{0x4B, 0x4B, 0x73, 0x9B}, kRight{0x4D, 0x4D, 0x74, 0x9D}, kEnd{0x4F, 0x4F, 0x75, 0x9F};
constexpr PcKey kDown{0x50, 0x50, 0x91, 0xA0}, kPgDn{0x51, 0x51, 0x76, 0xA1};
constexpr PcKey kIns{0x52, 0x52, 0x92, 0xA2}, kDel{0x53, 0x53, 0x93, 0xA3};

// Alt with a letter or a digit: the scan code of that key's position.
constexpr std::array<unsigned char, 26> kAltLetter = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                      0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                      0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
constexpr std::array<unsigned char, 10> kAltDigit = {0x81, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80};

std::string Extended(unsigned char scan) { return {'\0', static_cast<char>(scan)}; }

// xterm's modifier parameter: 1 plus Shift 1, Alt 2, Ctrl 4. A PC key has
// one code for each modifier; Alt wins over Ctrl, Ctrl over Shift.
std::string WithModifier(const PcKey* key, int modifier) {
  if (key == nullptr) return {};
  const int held = modifier > 1 ? modifier - 1 : 0;
  if (held & 2) return Extended(key->alt);
  if (held & 4) return Extended(key->ctrl);
  if (held & 1) return Extended(key->shift);
  return Extended(key->plain);
}

// ESC [ n ~
const PcKey* FromNumber(int n) {
  switch (n) {
    case 1:
    case 7:
      return &kHome;
    case 2:
      return &kIns;
    case 3:
      return &kDel;
    case 4:
    case 8:
      return &kEnd;
    case 5:
      return &kPgUp;
    case 6:
      return &kPgDn;
    case 23:
      return &kF[10];
    case 24:
      return &kF[11];
  }
  if (n >= 11 && n <= 15) return &kF[n - 11];
  if (n >= 17 && n <= 21) return &kF[n - 12];
  return nullptr;
}

// ESC [ X and ESC O X.
const PcKey* FromFinal(char final) {
  switch (final) {
    case 'A':
      return &kUp;
    case 'B':
      return &kDown;
    case 'C':
      return &kRight;
    case 'D':
      return &kLeft;
    case 'H':
      return &kHome;
    case 'F':
      return &kEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return &kF[final - 'P'];
  }
  return nullptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The numbers of a parameter text such as "1;5": the first and the second.
void Parameters(std::string_view text, int& number, int& modifier) {
  number = 0;
  modifier = 1;
  std::size_t i = 0;
  for (; i < text.size() && IsDigit(text[i]) && number < 1000; ++i) number = number * 10 + (text[i] - '0');
  if (i < text.size() && text[i] == ';') {
    int m = 0;
    for (++i; i < text.size() && IsDigit(text[i]) && m < 1000; ++i) m = m * 10 + (text[i] - '0');
    modifier = m;
  }
}

}  // namespace

TerminalKey ParseTerminalKey(std::string_view bytes, bool final) {
  if (bytes.empty()) return {};
  auto first = static_cast<unsigned char>(bytes[0]);
  if (first != kEscape) {
    if (first == 127) return {1, "\b"};       // terminals send DEL for Backspace
    if (first == 0) return {1, Extended(3)};  // Ctrl-@, as a PC gives it
    return {1, std::string(1, bytes[0])};
  }
  const TerminalKey lone{1, "\x1b"};
  const TerminalKey more = final ? lone : TerminalKey{};
  if (bytes.size() < 2) return more;
  const char second = bytes[1];
  // A terminal's Alt (its "meta sends escape") puts Escape before the key.
  if (second >= 'a' && second <= 'z') return {2, Extended(kAltLetter[static_cast<std::size_t>(second - 'a')])};
  if (second >= 'A' && second <= 'Z' && second != 'O')
    return {2, Extended(kAltLetter[static_cast<std::size_t>(second - 'A')])};
  if (IsDigit(second)) return {2, Extended(kAltDigit[static_cast<std::size_t>(second - '0')])};
  if (second == 'O') {
    // ESC O X, or ESC O m X with a modifier.
    const std::size_t at = bytes.size() > 2 && IsDigit(bytes[2]) ? 3 : 2;
    if (at >= bytes.size()) return more;
    const int modifier = at == 3 ? bytes[2] - '0' : 1;
    return {at + 1, WithModifier(FromFinal(bytes[at]), modifier)};
  }
  if (second != '[') return lone;
  if (bytes.size() >= 3 && bytes[2] == '[') {  // the Linux console's F1-F5
    if (bytes.size() < 4) return more;
    char f = bytes[3];
    return {4, f >= 'A' && f <= 'E' ? Extended(kF[f - 'A'].plain) : std::string()};
  }
  std::size_t at = 2;
  while (at < bytes.size() && bytes[at] >= 0x30 && bytes[at] <= 0x3F) ++at;
  while (at < bytes.size() && bytes[at] >= 0x20 && bytes[at] <= 0x2F) ++at;
  if (at >= kLongestSequence) return lone;
  if (at >= bytes.size()) return more;
  auto final_byte = static_cast<unsigned char>(bytes[at]);
  if (final_byte < 0x40 || final_byte > 0x7E) return lone;
  int number = 0;
  int modifier = 1;
  Parameters(bytes.substr(2, at - 2), number, modifier);
  if (final_byte == 'Z' && at == 2) return {at + 1, Extended(0x0F)};  // Shift+Tab
  if (final_byte != '~') return {at + 1, WithModifier(FromFinal(bytes[at]), modifier)};
  return {at + 1, WithModifier(FromNumber(number), modifier)};
}

}  // namespace kx
