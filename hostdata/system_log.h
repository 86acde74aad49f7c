// SYSTEM.LOG, the BBS's log of every node: one line per entry, dated.
#pragma once

#include <string>

#include "platform/clock.h"

namespace kx {

// "DD-Mon-YY HH:MM  text" and CR LF, as the BBS writes its entries. Names
// and paths in an entry may come from a caller: the log's readers get no
// control byte of theirs, and one entry stays one line. Appended with one
// write, so that the entries of several nodes never mix.
std::string SystemLogLine(const LocalTime& when, const std::string& text);

}  // namespace kx
