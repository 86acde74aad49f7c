// The processes this one descends from, as /proc tells them: a program run
// by a shell script that its starter ran has that shell as its parent.
#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/host/host_layer.h"

namespace kx {

// The parent of a process; nothing when the process is gone or /proc
// cannot say.
std::optional<pid_t> ParentOf(pid_t pid);
// Whether `pid` is this process's parent, or that one's parent, and so on
// up to the first process.
bool IsAncestor(pid_t pid);

}  // namespace kx
