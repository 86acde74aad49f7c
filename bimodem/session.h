// The stand-in transfer program: one session from the door's command line
// to the finished transfer log.
#pragma once

#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/file_system.h"

namespace kx::bimodem {

// The exit status: 2 with the usage line when "/I" is missing, 0 after any
// transfer session, whatever its outcome. Run-time errors (a log that
// cannot be written, no line) are thrown. Every file is reached through
// `files`.
int RunBimodem(const std::vector<std::string>& args, const Environment& env, FileSystem& files);

}  // namespace kx::bimodem
