// The host's file system: the system calls themselves.
#pragma once

#include "platform/file_system.h"
#include "platform/host/host_layer.h"

namespace kx {

// One for the whole process; it holds no state of its own.
FileSystem& HostFileSystem();

}  // namespace kx
