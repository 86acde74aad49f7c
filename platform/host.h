// The host implementations of the platform seam, for the programs' mains.
#pragma once

#include <memory>

#include "platform/child.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/fossil.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace kx {

// True when some FOSSIL_PORT<n> is "stdio": standard input and output are
// then the caller's line, not the sysop's console and keyboard.
bool StdioIsLine(const Environment& env);

// Standard output (or the controlling terminal when standard output is the
// line), written through at once, with the code page 437 view of design 5.
std::unique_ptr<Screen> MakeHostScreen(const Environment& env);
// Standard input when it is a terminal (raw, restored on every way out), a
// pipe or a file; no keyboard when it is the line or at its end.
std::unique_ptr<Keyboard> MakeHostKeyboard(const Environment& env);
// The driver answering for every FOSSIL_PORT<n> that is set.
std::unique_ptr<FossilDriver> MakeHostFossil(const Environment& env, Screen& screen);
std::unique_ptr<Clock> MakeHostClock();
// Runs children directly (no shell), with the keyboard handed back meanwhile.
std::unique_ptr<ChildRunner> MakeHostChildRunner(Keyboard& keyboard);

}  // namespace kx
