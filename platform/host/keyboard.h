// The sysop's keyboard on this host.
#pragma once

#include <memory>

#include "platform/host/host_layer.h"
#include "platform/environment.h"
#include "platform/keyboard.h"

namespace kx {

// Standard input when it is a terminal (raw, restored on every way out), a
// pipe or a file; no keyboard when it is the line or at its end.
std::unique_ptr<Keyboard> MakeHostKeyboard(const Environment& env);
// The keyboard on descriptor fd: a terminal (raw while the keyboard lives),
// a pipe or a file (its bytes are the keys), or none when there is nothing
// to read there.
std::unique_ptr<Keyboard> MakeKeyboardOn(int fd);

}  // namespace kx
