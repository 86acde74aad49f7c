// Child programs on this host.
#pragma once

#include <memory>

#include "platform/host/host_layer.h"
#include "platform/child.h"
#include "platform/environment.h"
#include "platform/keyboard.h"

namespace kx {

// Runs children directly (no shell), with the keyboard handed back
// meanwhile. A child's environment is `env` with the command's additions.
std::unique_ptr<ChildRunner> MakeHostChildRunner(Keyboard& keyboard, const Environment& env);

}  // namespace kx
