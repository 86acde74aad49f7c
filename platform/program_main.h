// What every program's main does around its body: a run-time error, or any
// other exception, becomes one line on standard error and exit status 1.
#pragma once

#include <functional>

namespace kx {

int RunProgram(const char* program_name, const std::function<int()>& body);

}  // namespace kx
