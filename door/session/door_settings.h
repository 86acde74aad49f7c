// The door's own settings, read once from the environment when a call
// begins, before any file or line is touched; a bad value ends the door
// there, with the setting's name.
#pragma once

#include "platform/environment.h"

namespace kx {

// What the line entries do with bytes that arrive behind an accepted key.
enum class TypeAhead { Keep, Discard };

struct DoorSettings {
  long long dead_line_ms = 10000;  // KESTRIX_DEAD_LINE_SECONDS
  long long inactivity_ms = 0;     // KESTRIX_INACTIVITY_MINUTES; 0: no limit
  long inactivity_minutes = 0;
  TypeAhead type_ahead = TypeAhead::Keep;  // KESTRIX_TYPE_AHEAD
};

DoorSettings ReadDoorSettings(const Environment& env);

}  // namespace kx
