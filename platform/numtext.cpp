/*
 * Turns numbers into text and text into numbers, and narrows integers. A float goes through
 * ToDecimal, which lets the C library round to 7 digits; the layout functions then only place
 * those digits, so both forms show the same ones. Infinity, NaN and zero are settled before
 * ToDecimal, whose fixed offsets fit finite values only.
 */
#include "platform/numtext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kx {

std::string Digits(long long value) { return std::to_string(value); }

std::string TwoDigits(long long value) { return (value >= 0 && value < 10 ? "0" : "") + Digits(value); }

std::string IntText(long long value) { return value < 0 ? Digits(value) : " " + Digits(value); }

namespace {

// The 7 significant digits of |value| without trailing zeros, and the
// decimal exponent of the first one.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

Decimal ToDecimal(float value) {
  char buf[32];
  // 234.5 prints as "2.345000e+02": one digit at 0, six more from 2, the signed exponent from 9.
  // That leaves the digits "2345" and exponent 2.
  std::snprintf(buf, sizeof buf, "%.6e", std::fabs(static_cast<double>(value)));
  Decimal d;
  d.digits.push_back(buf[0]);
  d.digits.append(buf + 2, 6);
  d.exponent = std::atoi(buf + 9);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

std::string FixedForm(const Decimal& d) {
  const int k = static_cast<int>(d.digits.size());
  // 0.05 has the digit "5" and exponent -2, so one zero goes between the point and the digit:
  // ".05".
  if (d.exponent < 0) return "." + std::string(static_cast<std::size_t>(-d.exponent - 1), '0') + d.digits;
  std::string out;
  for (int i = 0; i <= d.exponent; ++i) out.push_back(i < k ? d.digits[static_cast<std::size_t>(i)] : '0');
  if (k > d.exponent + 1) out += "." + d.digits.substr(static_cast<std::size_t>(d.exponent) + 1);
  return out;
}

std::string ExponentForm(const Decimal& d) {
  std::string out(1, d.digits[0]);
  if (d.digits.size() > 1) out += "." + d.digits.substr(1);
  char exp[16];
  std::snprintf(exp, sizeof exp, "E%c%02d", d.exponent < 0 ? '-' : '+', std::abs(d.exponent));
  return out + exp;
}

bool NeedsExponent(const Decimal& d) {
  const int k = static_cast<int>(d.digits.size());
  if (d.exponent >= 7) return true;
  // Counts the places after the point: exponent -2 with 7 digits needs 2 + 7 - 1 = 8 and takes the
  // exponent form, while .05 needs 2 and stays fixed.
  return d.exponent < 0 && (-d.exponent + k - 1) > 7;
}

std::string Signed(float value, const std::string& magnitude) { return (value < 0 ? "-" : " ") + magnitude; }

// No caller divides by zero; should one, the text is that of the largest value.
float Finite(float value) {
  if (std::isinf(value)) return std::copysign(std::numeric_limits<float>::max(), value);
  return value;
}

}  // namespace

std::string SingleText(float value) {
  value = Finite(value);
  if (value == 0 || std::isnan(value)) return " 0";
  Decimal d = ToDecimal(value);
  return Signed(value, NeedsExponent(d) ? ExponentForm(d) : FixedForm(d));
}

std::string SingleFixedText(float value) {
  value = Finite(value);
  if (value == 0 || std::isnan(value)) return " 0";
  return Signed(value, FixedForm(ToDecimal(value)));
}

long long RoundHalfEven(double value) {
  // Kept under 2^63, about 9.22e18, so that the casts and the r + 1 below cannot overflow.
  constexpr double kLimit = 9.0e18;
  if (std::isnan(value)) return 0;
  if (value > kLimit) return static_cast<long long>(kLimit);
  if (value < -kLimit) return static_cast<long long>(-kLimit);
  double floor = std::floor(value);
  double diff = value - floor;
  auto r = static_cast<long long>(floor);
  if (diff > 0.5) return r + 1;
  if (diff < 0.5) return r;
  // The floor lies below a negative value too: -2.5 gives r = -3 with a diff of 0.5, and the odd r
  // moves up to -2; 2.5 stays at 2.
  return (r % 2 == 0) ? r : r + 1;
}

// 40000 becomes 40000 - 65536 = -25536.
std::int16_t Wrap16(long long value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF)); }

std::int16_t Clamp16(long long value) {
  if (value > std::numeric_limits<std::int16_t>::max()) return std::numeric_limits<std::int16_t>::max();
  if (value < std::numeric_limits<std::int16_t>::min()) return std::numeric_limits<std::int16_t>::min();
  return static_cast<std::int16_t>(value);
}

double ValueOfText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  // The scan picks the number out itself, as strtod alone would also take forms such as "inf" or
  // "0x10"; here the first gives 0 and the second stops after its 0.
  const std::size_t start = i;
  auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool any = false;
  while (digit(i)) ++i, any = true;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (digit(i)) ++i, any = true;
  }
  if (!any) return 0;
  std::size_t end = i;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    // The exponent counts only with a digit in it: "1E+" is 1, "12D3" is 12000.
    if (digit(j)) {
      while (digit(j)) ++j;
      end = j;
    }
  }
  std::string number(text.substr(start, end - start));
  for (char& c : number)
    if (c == 'D' || c == 'd') c = 'E';
  return std::strtod(number.c_str(), nullptr);
}

}  // namespace kx
