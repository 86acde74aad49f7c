#include "door/transfer/system_log.h"

#include "hostdata/files_list.h"
#include "platform/numtext.h"

namespace kx {

// Names and paths in an entry may come from the caller: the log's readers
// get no control byte of theirs, and one entry stays one line.
void WriteLogEntry(SessionContext& ctx, const std::string& text) {
  const LocalTime now = ctx.platform.clock.Now();
  ctx.SystemLogFile.WriteLine(TwoDigits(now.day) + "-" + ctx.MonthNames[static_cast<std::size_t>(now.month)] + "-" +
                              TwoDigits(now.year % 100) + " " + TwoDigits(now.hour) + ":" + TwoDigits(now.minute) +
                              "  " + ListText(text));
}

}  // namespace kx
