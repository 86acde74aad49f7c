/*
 * Checks the table that turns each CP437 byte into UTF-8 text for the screen. Known glyphs are
 * compared first, then a small strict UTF-8 reader tests the form and uniqueness of the entries,
 * and finally the system's iconv serves as a second source for the range where both should agree.
 */
#include <iconv.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/cp437.h"

namespace kx {
namespace {

// The code point of one UTF-8 sequence, or -1 when the text is not exactly
// one well-formed sequence.
long OneCodePoint(std::string_view s) {
  if (s.empty()) return -1;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // The lead byte gives the length. Four-byte sequences are refused along with stray continuation
  // bytes, as this table needs nothing above U+FFFF.
  std::size_t n = b(0) < 0x80 ? 1 : (b(0) & 0xE0) == 0xC0 ? 2 : (b(0) & 0xF0) == 0xE0 ? 3 : 0;
  if (n == 0 || s.size() != n) return -1;
  long cp = n == 1 ? b(0) : n == 2 ? (b(0) & 0x1F) : (b(0) & 0x0F);
  // Each further byte adds six bits: E2 98 BA starts as 2, becomes 0x98, then 0x263A.
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Refuses overlong forms, such as C0 80 for zero, which would give one code point two spellings.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800)) return -1;
  return cp;
}

TEST(Cp437, ControlBytesShowAsTheirPictures) {
  auto glyph = [](unsigned char b) { return std::string(Cp437Glyph(b)); };
  EXPECT_EQ(glyph(0), " ");
  EXPECT_EQ(glyph(1), "\u263a");
  EXPECT_EQ(glyph(7), "\u2022");
  EXPECT_EQ(glyph(8), "\u25d8");
  EXPECT_EQ(glyph(10), "\u25d9");
  EXPECT_EQ(glyph(13), "\u266a");
  EXPECT_EQ(glyph(26), "\u2192");
  EXPECT_EQ(glyph(27), "\u2190");
  EXPECT_EQ(glyph(31), "\u25bc");
  EXPECT_EQ(glyph(127), "\u2302");
  EXPECT_EQ(glyph('A'), "A");
  EXPECT_EQ(glyph(' '), " ");
  EXPECT_EQ(glyph('~'), "~");
}

TEST(Cp437, EveryGlyphIsOnePrintableCodePointAndNoTwoAlike) {
  std::set<long> seen;
  // Byte 0 is left out because it shows as a blank, the same as byte 32, and would fail the
  // uniqueness check.
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    long cp = OneCodePoint(Cp437Glyph(static_cast<unsigned char>(b)));
    ASSERT_GE(cp, 0x20);
    // DEL and the controls from 0x80 to 0x9F lie above 0x20, so the check before this one lets
    // them by.
    EXPECT_FALSE(cp == 0x7F || (cp >= 0x80 && cp < 0xA0));
    EXPECT_TRUE(seen.insert(cp).second);
  }
}

// glibc's converter is an independent copy of the upper half and of the
// printable ASCII range (it maps the control bytes to controls).
TEST(Cp437, AgreesWithTheSystemConverter) {
  iconv_t cd = ::iconv_open("UTF-8", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter on this system";
  for (int b = 32; b < 256; ++b) {
    // This table shows 127 as a picture, while the converter gives the DEL control.
    if (b == 127) continue;
    SCOPED_TRACE(b);
    char in = static_cast<char>(b);
    char out[8] = {};
    char* ip = &in;
    char* op = out;
    std::size_t il = 1, ol = sizeof out;
    ASSERT_NE(::iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1));
    // iconv moves op past what it wrote, so the distance from out is the length of the result.
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(op - out)), Cp437Glyph(static_cast<unsigned char>(b)));
  }
  ::iconv_close(cd);
}

}  // namespace
}  // namespace kx
