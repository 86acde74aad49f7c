// Whether a host path names a program this process may start.
#pragma once

#include <string>

namespace kx {

// A regular file with execute permission for this process.
bool IsRunnableFile(const std::string& host_path);

}  // namespace kx
