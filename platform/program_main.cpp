#include "platform/program_main.h"

#include <cstdio>
#include <exception>

#include "platform/runtime_error.h"

namespace kx {

int RunProgram(const char* program_name, const std::function<int()>& body) {
  try {
    return body();
  } catch (const RuntimeError& e) {
    std::fprintf(stderr, "%s: run-time error: %s\n", program_name, e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: internal error: %s\n", program_name, e.what());
    return 1;
  }
}

}  // namespace kx
