// The local date and time.
#pragma once

namespace kx {

struct LocalTime {
  int year = 1980;  // four digits
  int month = 1;    // 1 to 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  // Milliseconds from an arbitrary start that never goes back, for limits.
  virtual long long MonotonicMs() = 0;
};

}  // namespace kx
