// The host's clock.
#pragma once

#include <memory>

#include "platform/host/host_layer.h"
#include "platform/clock.h"

namespace kx {

std::unique_ptr<Clock> MakeHostClock();

}  // namespace kx
