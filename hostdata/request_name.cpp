/*
 * Judges a requested file name by its characters alone, without looking at the disk.
 */
#include "hostdata/request_name.h"

namespace kx {

bool RequestStaysInAreas(std::string_view name) {
  // Two dots are refused anywhere, so "A..B" fails too.
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    // Unsigned, so that bytes from 128 up don't compare as below 32.
    const auto b = static_cast<unsigned char>(c);
    if (c == ':' || c == '\\' || c == '/' || b < 32 || b == 127) return false;
  }
  return true;
}

bool RequestNameAcceptable(std::string_view name) { return name != "." && RequestStaysInAreas(name); }

}  // namespace kx
