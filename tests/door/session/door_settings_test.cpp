/*
 * Checks how the door's settings are read from environment variables: the defaults when none is
 * set, the conversion to milliseconds, and the error for a value that cannot be used. Each case
 * builds its own Environment, so the variables of the running process play no part.
 */
#include "door/session/door_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/runtime_error.h"

namespace kx {
namespace {

TEST(DoorSettings, ReadOnceWithTheirDefaults) {
  const DoorSettings none = ReadDoorSettings(Environment{});
  EXPECT_EQ(none.dead_line_ms, 10000);
  EXPECT_EQ(none.inactivity_ms, 5 * 60000);
  EXPECT_EQ(none.type_ahead, TypeAhead::Keep);

  // 3 seconds become 3000 ms. A zero is a value of its own and does not bring back the five-minute
  // default.
  const DoorSettings set = ReadDoorSettings(Environment{
      {"KESTRIX_DEAD_LINE_SECONDS", "3"}, {"KESTRIX_INACTIVITY_MINUTES", "0"}, {"KESTRIX_TYPE_AHEAD", "discard"}});
  EXPECT_EQ(set.dead_line_ms, 3000);
  EXPECT_EQ(set.inactivity_ms, 0);
  EXPECT_EQ(set.type_ahead, TypeAhead::Discard);
}

// A bad value fails when the call begins, naming its setting.
TEST(DoorSettings, BadValueNamesItsSetting) {
  // Digits followed by a letter are refused as a whole, and the type-ahead words must be in lower
  // case.
  for (const auto& [name, value] : {std::pair{"KESTRIX_DEAD_LINE_SECONDS", "ten"},
                                    std::pair{"KESTRIX_INACTIVITY_MINUTES", "5m"},
                                    std::pair{"KESTRIX_TYPE_AHEAD", "KEEP"}}) {
    SCOPED_TRACE(name);
    try {
      ReadDoorSettings(Environment{{name, value}});
      ADD_FAILURE() << "accepted " << value;
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kx
