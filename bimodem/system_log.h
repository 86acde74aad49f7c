// The few things the sysop finds in SYSTEM.LOG as well as on the console.
#pragma once

#include <string>

#include "platform/dos_path.h"

namespace kx::bimodem {

// One note, and one line of SYSTEM.LOG in the SuperBBS folder appended
// whole, as the door appends its own entries. A log that cannot be
// written is a note of its own; the session goes on.
void NoteInSystemLog(const DosPaths& paths, const std::string& sbbs_folder, const std::string& text);

}  // namespace kx::bimodem
