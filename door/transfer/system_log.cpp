#include "door/transfer/system_log.h"

#include "platform/numtext.h"

namespace kx {

void WriteLogEntry(SessionContext& ctx, const std::string& text) {
  const LocalTime now = ctx.platform.clock.Now();
  ctx.SystemLogFile.WriteLine(TwoDigits(now.day) + "-" + ctx.MonthNames[static_cast<std::size_t>(now.month)] + "-" +
                              TwoDigits(now.year % 100) + " " + TwoDigits(now.hour) + ":" + TwoDigits(now.minute) +
                              "  " + text);
}

}  // namespace kx
