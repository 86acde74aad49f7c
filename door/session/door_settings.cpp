/*
 * Turns environment settings into the units the door's clocks use, raising negative numbers to 0
 * before scaling.
 */
#include "door/session/door_settings.h"

#include <algorithm>

#include "platform/runtime_error.h"
#include "platform/settings.h"

namespace kx {

DoorSettings ReadDoorSettings(const Environment& env) {
  DoorSettings s;
  s.dead_line_ms = std::max(0L, SettingNumber(env, "KESTRIX_DEAD_LINE_SECONDS")) * 1000LL;
  s.inactivity_minutes = std::max(0L, SettingNumber(env, "KESTRIX_INACTIVITY_MINUTES"));
  // 15 minutes become 900000 ms; the minutes are kept beside them.
  s.inactivity_ms = s.inactivity_minutes * 60000LL;
  const std::string type_ahead = SettingText(env, "KESTRIX_TYPE_AHEAD");
  // There is no fallback: any other text ends in the throw below.
  if (type_ahead == "keep")
    s.type_ahead = TypeAhead::Keep;
  else if (type_ahead == "discard")
    s.type_ahead = TypeAhead::Discard;
  else
    throw RuntimeError("setting KESTRIX_TYPE_AHEAD must be keep or discard", type_ahead);
  return s;
}

}  // namespace kx
