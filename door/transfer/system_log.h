// The entries of the call in SYSTEM.LOG.
#pragma once

#include <string>

#include "door/session_context.h"

namespace kx {

// One line: the date and time of the clock, two blanks, the text. The log
// is opened for each line, and each line is one append (O_APPEND) of the
// whole line, so the lines of several nodes never run into each other.
void WriteLogEntry(SessionContext& ctx, const std::string& text);

}  // namespace kx
