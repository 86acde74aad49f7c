#pragma once

#include "door/session_context.h"

namespace kx {

// Menu choice 2: the help text for the caller's kind of terminal.
void ShowHelp(SessionContext& ctx);

}  // namespace kx
