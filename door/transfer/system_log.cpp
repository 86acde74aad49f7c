#include "door/transfer/system_log.h"

#include "hostdata/system_log.h"

namespace kx {

void WriteLogEntry(SessionContext& ctx, const std::string& text) {
  ctx.SystemLogFile.Write(SystemLogLine(ctx.platform.clock.Now(), text));
}

}  // namespace kx
