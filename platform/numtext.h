// The door's number texts and integer arithmetic, in one place.
//
// Whole numbers are written with one leading blank when not negative and a
// minus sign otherwise. Single-precision values are written the way the BBS's
// own tools print them: 7 significant digits, no trailing zeros, no zero
// before the point, no point without a fraction, and an exponent form
// (d.dddE+xx) once the fixed form would need more than 7 digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// " 12", "-5", " 0".
std::string IntText(long long value);
// The digits alone, as "12" or "-5".
std::string Digits(long long value);
// At least two digits, zero-filled: "07", "12", "123".
std::string TwoDigits(long long value);

// " 234.5", " .5", "-.5", " 1E+07", " 3.333333E-02".
std::string SingleText(float value);
// The fixed form even where SingleText would take the exponent form,
// as " .03333334" for one thirtieth.
std::string SingleFixedText(float value);

// Nearest integer, an exact half going to the even neighbour.
long long RoundHalfEven(double value);

// Two's complement wrap to 16 bits, as a 16-bit machine word would.
std::int16_t Wrap16(long long value);
// Clamped to the signed 16-bit range, for counters that must never wrap.
std::int16_t Clamp16(long long value);

// The value of a decimal number at the start of a text: leading blanks
// skipped, digits (sign, point, exponent) taken while they continue a
// number; 0 when there are none.
double ValueOfText(std::string_view text);

}  // namespace kx
