// The entries of the call in SYSTEM.LOG.
#pragma once

#include <string>

#include "door/session_context.h"

namespace kx {

// One line: the date and time of the clock, two blanks, the text.
void WriteLogEntry(SessionContext& ctx, const std::string& text);

}  // namespace kx
