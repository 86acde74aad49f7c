/*
 * Formats one log entry from a clock reading and a text, and leaves the writing to its caller.
 */
#include "hostdata/system_log.h"

#include <array>

#include "hostdata/files_list.h"
#include "platform/numtext.h"

namespace kx {

std::string SystemLogLine(const LocalTime& when, const std::string& text) {
  static constexpr std::array<const char*, 13> kMonths = {"???", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::size_t month = when.month >= 1 && when.month <= 12 ? static_cast<std::size_t>(when.month) : 0;
  return TwoDigits(when.day) + "-" + kMonths[month] + "-" + TwoDigits(when.year % 100) + " " + TwoDigits(when.hour) +
         ":" + TwoDigits(when.minute) + "  " + ListText(text) + "\r\n";
}

}  // namespace kx
