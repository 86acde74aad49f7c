/*
 * Reads local calendar time and a steadily rising millisecond count from the system, keeping no
 * state between calls.
 */
#include "platform/host/clock.h"

#include <time.h>

#include <memory>

namespace kx {

namespace {

class HostClock : public Clock {
 public:
  LocalTime Now() override {
    time_t t = ::time(nullptr);
    struct tm tm {};
    ::localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0.
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }

  long long MonotonicMs() override {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Rounded down: 2 s and 1999999 ns give 2001.
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
};

}  // namespace

std::unique_ptr<Clock> MakeHostClock() { return std::make_unique<HostClock>(); }

}  // namespace kx
