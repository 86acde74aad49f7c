// The FOSSIL driver on this host: every FOSSIL_PORT<n> that is set.
#pragma once

#include <memory>

#include "platform/host/host_layer.h"
#include "platform/environment.h"
#include "platform/fossil.h"
#include "platform/screen.h"

namespace kx {

std::unique_ptr<FossilDriver> MakeHostFossil(const Environment& env, Screen& screen);

}  // namespace kx
