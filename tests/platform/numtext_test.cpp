/*
 * Pins how numbers become text and text becomes numbers, together with the rounding and 16-bit
 * arithmetic beside them. Tables of exact results cover the places where the form changes: sign,
 * lost leading zero, exponent, halves and overflow. The functions are called independently, so the
 * tests share no state and need no order.
 */
#include "platform/numtext.h"

#include <gtest/gtest.h>

#include <limits>

namespace kx {
namespace {

// The blank stands where a minus would, so 150 gives " 150" and -5 gives "-5"; Digits leaves the
// blank out.
TEST(NumText, WholeNumbersCarryABlankOrAMinus) {
  EXPECT_EQ(IntText(0), " 0");
  EXPECT_EQ(IntText(150), " 150");
  EXPECT_EQ(IntText(-5), "-5");
  EXPECT_EQ(Digits(12345678), "12345678");
  EXPECT_EQ(Digits(-7), "-7");
}

TEST(NumText, SingleTextTable) {
  struct Row {
    float value;
    const char* text;
  };
  // At most seven significant digits are shown: 9999999 still fits, while 1.0e7 turns to the
  // exponent form. 0.0000001 stays plain with seven decimals, but 1/30 would need more and becomes
  // 3.333334E-02.
  const Row rows[] = {
      {234.5f, " 234.5"},   {234.0f, " 234"},      {0.5f, " .5"},          {0.0f, " 0"},
      {-0.5f, "-.5"},       {2.5f, " 2.5"},        {4.0f / 3, " 1.333333"}, {1.0f / 3, " .3333333"},
      {10.0f / 3, " 3.333333"}, {1000.0f / 3, " 333.3333"}, {1234.5f, " 1234.5"}, {0.01f, " .01"},
      {9999999.0f, " 9999999"}, {1.0e7f, " 1E+07"},   {12345678.0f, " 1.234568E+07"},
      {1.0f / 30, " 3.333334E-02"}, {0.0000001f, " .0000001"}, {0.00000001f, " 1E-08"},
      {-1.0e10f, "-1E+10"},  {3276.7f, " 3276.7"},   {-0.1f, "-.1"},
  };
  for (const auto& r : rows) EXPECT_EQ(SingleText(r.value), r.text) << r.value;
}

TEST(NumText, InfinityReadsAsTheLargestValue) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(SingleText(inf), " 3.402823E+38");
  EXPECT_EQ(SingleText(-inf), "-3.402823E+38");
  // One blank and the 39 digits of a number near 3.4E+38.
  EXPECT_EQ(SingleFixedText(inf).size(), 40u);
}

TEST(NumText, FixedFormNeverTakesTheExponent) {
  EXPECT_EQ(SingleFixedText(1.0f / 30), " .03333334");
  EXPECT_EQ(SingleFixedText(0.5f), " .5");
  EXPECT_EQ(SingleFixedText(1.0e7f), " 10000000");
  EXPECT_EQ(SingleFixedText(0.00000001f), " .00000001");
}

TEST(NumText, RoundsHalvesToEven) {
  struct Row {
    double in;
    long long out;
  };
  // 27.5 and 28.5 both give 28, the even neighbour. 32767.5 gives 32768, so the result is not held
  // to 16 bits.
  const Row rows[] = {{2.5, 2},   {3.5, 4},   {28.5, 28}, {27.5, 28}, {0.5, 0},   {-0.5, 0},
                      {-1.5, -2}, {-2.5, -2}, {1.4999, 1}, {1.5001, 2}, {-0.6, -1}, {32767.5, 32768}};
  for (const auto& r : rows) EXPECT_EQ(RoundHalfEven(r.in), r.out) << r.in;
}

// Wrapping keeps the low 16 bits, so 65535 becomes -1; clamping stops at the nearer limit.
TEST(NumText, SixteenBitArithmetic) {
  EXPECT_EQ(Wrap16(32768), -32768);
  EXPECT_EQ(Wrap16(65535), -1);
  EXPECT_EQ(Wrap16(-32769), 32767);
  EXPECT_EQ(Clamp16(40000), 32767);
  EXPECT_EQ(Clamp16(-40000), -32768);
  EXPECT_EQ(Clamp16(123), 123);
}

TEST(NumText, ValueOfTextReadsTheLeadingNumber) {
  struct Row {
    const char* text;
    double value;
  };
  const Row rows[] = {{"7", 7},   {" 5", 5},     {"", 0},       {"abc", 0}, {"12x", 12},
                      {"-3", -3}, {"1.5]", 1.5}, {"1E2", 100}, {"1E", 1},  {"  .5", 0.5}};
  for (const auto& r : rows) EXPECT_DOUBLE_EQ(ValueOfText(r.text), r.value) << r.text;
}

}  // namespace
}  // namespace kx
