// Menu choice 1: the run of the transfer program.
#pragma once

#include <string>

#include "door/session_context.h"

namespace kx {

std::string TransferCommandLine(const SessionContext& ctx);
// Runs the transfer program (not under "/T") with a new journal for its log,
// with the system log's entries before and after the run. False, with the
// caller told, when no journal can be begun: nothing ran, and no log is
// to be credited.
[[nodiscard]] bool LaunchTransfer(SessionContext& ctx);

}  // namespace kx
