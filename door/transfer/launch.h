// The system log and menu choice 1, the run of the transfer program.
#pragma once

#include <string>

#include "door/session/session_context.h"

namespace kx {

void WriteLogEntry(SessionContext& ctx, const std::string& text);
std::string TransferCommandLine(const SessionContext& ctx);
std::string RatioText(std::int16_t download_kb, std::int16_t upload_kb);
// Runs the transfer program, then the log processing and the summary.
void LaunchTransfer(SessionContext& ctx);

}  // namespace kx
