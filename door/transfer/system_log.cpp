/*
 * Stamps a text with the clock's time and appends it to the system log.
 */
#include "door/transfer/system_log.h"

#include "hostdata/system_log.h"

namespace kx {

void WriteLogEntry(SessionContext& ctx, const std::string& text) {
  DosFile log = ctx.SystemLogPlace.Open(ctx.platform.paths.Files(), OpenMode::Append);
  log.Write(SystemLogLine(ctx.platform.clock.Now(), text));
  // No handle outlives the call; InSystemLog and SyncFile open the log anew.
  log.Close();
}

}  // namespace kx
