// The sysop's screen on this host.
#pragma once

#include <memory>

#include "platform/host/host_layer.h"
#include "platform/environment.h"
#include "platform/screen.h"

namespace kx {

// True when some FOSSIL_PORT<n> is "stdio" or "telnet-stdio": standard
// input and output are then the caller's line, not the sysop's console and
// keyboard.
bool StdioIsLine(const Environment& env);

// Standard output (or the controlling terminal when standard output is the
// line), written through at once, with the code page 437 view of the
// settings.
std::unique_ptr<Screen> MakeHostScreen(const Environment& env);

}  // namespace kx
