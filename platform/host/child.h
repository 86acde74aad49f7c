// Child programs on this host.
#pragma once

#include <memory>

#include "platform/host/host_layer.h"
#include "platform/child.h"
#include "platform/keyboard.h"

namespace kx {

// Runs children directly (no shell), with the keyboard handed back meanwhile.
std::unique_ptr<ChildRunner> MakeHostChildRunner(Keyboard& keyboard);

}  // namespace kx
