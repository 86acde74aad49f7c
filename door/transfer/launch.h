// Menu choice 1: the run of the transfer program.
#pragma once

#include <string>

#include "door/session_context.h"

namespace kx {

std::string TransferCommandLine(const SessionContext& ctx);
// Sets aside a log of an earlier call and runs the transfer program (neither
// under "/T"), with the system log's entries before and after the run.
void LaunchTransfer(SessionContext& ctx);

}  // namespace kx
