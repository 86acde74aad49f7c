// Number text of arbitrary floats, doubles and integers, and the value of
// arbitrary text.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/numtext.h"

namespace {

using kx::fuzz::Finding;

// Compares directly because std::isdigit is undefined for negative char values, which arbitrary
// text can hold.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The shape of a single-precision text: a blank or "-", then digits with an
// optional fraction, or a fraction alone, or d[.ddd]E+xx; no zero in front
// of the point, none at the end of a fraction.
void CheckSingleShape(const std::string& text, bool fixed_only) {
  const std::string where = "\"" + text + "\"";
  KX_FUZZ_CHECK(text.size() >= 2, "number text too short " + where);
  KX_FUZZ_CHECK(text[0] == ' ' || text[0] == '-', "number text without blank or sign " + where);
  // Zero is let through here because the rule against a zero in front would refuse it. "-0" gets
  // no such pass, so negative zero has to print as " 0".
  if (text == " 0") return;
  std::string body = text.substr(1);
  std::size_t e = body.find('E');
  KX_FUZZ_CHECK(!(fixed_only && e != std::string::npos), "exponent in the fixed form " + where);
  // Without an exponent e is npos, and substr then takes the whole body. The split at the point
  // below relies on the same behaviour.
  std::string mantissa = body.substr(0, e);
  if (e != std::string::npos) {
    std::string exp = body.substr(e + 1);
    KX_FUZZ_CHECK(exp.size() == 3 && (exp[0] == '+' || exp[0] == '-') && IsDigit(exp[1]) && IsDigit(exp[2]),
                  "bad exponent " + where);
    KX_FUZZ_CHECK(mantissa.size() >= 1 && IsDigit(mantissa[0]) && mantissa[0] != '0', "bad mantissa " + where);
    KX_FUZZ_CHECK(mantissa.size() == 1 || mantissa[1] == '.', "mantissa of more than one digit " + where);
  }
  std::size_t point = mantissa.find('.');
  std::string whole = mantissa.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : mantissa.substr(point + 1);
  for (char c : whole) KX_FUZZ_CHECK(IsDigit(c), "stray byte in the whole part " + where);
  for (char c : fraction) KX_FUZZ_CHECK(IsDigit(c), "stray byte in the fraction " + where);
  KX_FUZZ_CHECK(!whole.empty() || !fraction.empty(), "no digits " + where);
  KX_FUZZ_CHECK(whole.empty() || whole[0] != '0', "zero in front " + where);
  KX_FUZZ_CHECK(point == std::string::npos || (!fraction.empty() && fraction.back() != '0'),
                "point without fraction or trailing zero " + where);
  // Leading zeros do not count, but zeros after the first other digit do: ".03333333" has 7
  // significant digits and so has "1000000". The fixed form is exempt from the limit, as it must
  // write large values out in full.
  std::size_t significant = 0;
  for (char c : whole + fraction)
    if (significant > 0 || c != '0') ++significant;
  KX_FUZZ_CHECK(fixed_only || significant <= 7, "more than 7 significant digits " + where);
}

void CheckSingle(float value) {
  const std::string text = kx::SingleText(value);
  const std::string fixed = kx::SingleFixedText(value);
  // The length limit comes before the finite test, so it also holds for the text of infinities and
  // NaN.
  KX_FUZZ_CHECK(text.size() <= 14, "SingleText longer than 14 \"" + text + "\"");
  if (!std::isfinite(value)) return;
  CheckSingleShape(text, false);
  CheckSingleShape(fixed, true);
  // 7 significant digits: the text reads back within half a unit of the
  // seventh digit.
  const double exact = static_cast<double>(value);
  for (const std::string& t : {text, fixed}) {
    const double back = kx::ValueOfText(t);
    // Half a unit of the seventh digit weighs most at a leading 1: 0.0000005 against 1.000000 is
    // 5e-7. The small excess allows for rounding in the comparison. For zero the bound is zero, so
    // the text must read back exactly.
    KX_FUZZ_CHECK(std::fabs(back - exact) <= 5.0000001e-7 * std::fabs(exact),
                  "number text does not read back: \"" + t + "\"");
  }
}

void CheckRounding(double value) {
  const long long r = kx::RoundHalfEven(value);
  if (std::isnan(value)) {
    KX_FUZZ_CHECK(r == 0, "NaN rounds to a number");
    return;
  }
  // Larger values and infinities are still passed to RoundHalfEven above, but their result is not
  // judged. Up to this limit r fits a long long and converts to double without loss.
  if (std::fabs(value) > 4.0e18) return;
  const double diff = static_cast<double>(r) - value;
  KX_FUZZ_CHECK(std::fabs(diff) <= 0.5, "rounded more than half away");
  // A tie must go to the even side: 2.5 to 2, 3.5 to 4. Comparing the remainder with 0 also works
  // for negative r, where an odd number gives -1.
  if (std::fabs(diff) == 0.5) KX_FUZZ_CHECK(r % 2 == 0, "half rounded to an odd neighbour");
}

void CheckInteger(long long n) {
  const std::string digits = kx::Digits(n);
  const std::string text = kx::IntText(n);
  KX_FUZZ_CHECK(text == (n < 0 ? digits : " " + digits), "IntText is not the digits with its blank");
  KX_FUZZ_CHECK(std::strtoll(digits.c_str(), nullptr, 10) == n, "Digits does not read back");
  // Past 2^53 both sides must round alike: 9007199254740993 has no double of its own and becomes
  // 9007199254740992 on either side.
  KX_FUZZ_CHECK(kx::ValueOfText(text) == static_cast<double>(n), "ValueOfText(IntText(n)) != n");
  KX_FUZZ_CHECK(kx::Clamp16(n) == (n > 32767 ? 32767 : n < -32768 ? -32768 : n), "Clamp16");
  // The subtraction is unsigned because a signed one could overflow. For n = 32768 the wrapped
  // value is -32768, and the difference is a multiple of 65536.
  KX_FUZZ_CHECK((static_cast<std::uint64_t>(static_cast<long long>(kx::Wrap16(n))) - static_cast<std::uint64_t>(n)) %
                        65536 ==
                    0,
                "Wrap16 is not n modulo 65536");
}

void CheckValueOfText(const std::string& text) {
  const double value = kx::ValueOfText(text);
  KX_FUZZ_CHECK(!std::isnan(value), "ValueOfText gave NaN");
  const double blanked = kx::ValueOfText("  " + text);
  KX_FUZZ_CHECK(blanked == value || (std::isnan(blanked) && std::isnan(value)), "leading blanks change the value");
  bool any_digit = false;
  for (char c : text) any_digit = any_digit || IsDigit(c);
  // Signs, points and exponent letters alone must count as zero.
  KX_FUZZ_CHECK(any_digit || value == 0, "a text without digits has a value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Input shorter than eight bytes is filled up with zeros. The float, the double and the integer
  // all start at the first byte, so one input drives the three checks.
  std::uint8_t raw[8] = {};
  std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);

  float f;
  std::memcpy(&f, raw, sizeof f);
  double d;
  std::memcpy(&d, raw, sizeof d);
  long long n;
  std::memcpy(&n, raw, sizeof n);

  CheckSingle(f);
  CheckRounding(d);
  CheckRounding(static_cast<double>(f));
  CheckInteger(n);
  // The low 16 bits as a signed number lie in the range that Clamp16 and Wrap16 must leave
  // unchanged.
  CheckInteger(static_cast<std::int16_t>(n));
  CheckValueOfText(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
