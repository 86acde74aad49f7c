// The names of KESTRIX.PTH. The transfer program opens what a request names
// inside the caller's areas, so a name that could reach outside them is
// refused: by the door as the caller types it, and by the transfer program
// as it reads the list.
#pragma once

#include <string_view>

namespace kx {

// Not empty, and no drive or folder part, no "..", no byte below 32 or 127.
bool RequestStaysInAreas(std::string_view name);

// The door's test of a typed request once its entry has been normalised:
// also not ".", which is what ".." leaves when the entry drops its final dot.
bool RequestNameAcceptable(std::string_view name);

}  // namespace kx
