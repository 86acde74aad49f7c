// A door over fakes and a BBS tree in a temporary folder.
#pragma once

#include <string>

#include "door/session_context.h"
#include "platform/dos_path.h"
#include "platform/fake_fossil.h"
#include "platform/fakes.h"
#include "tests/support/temp_dir.h"

namespace kx::test {

struct FakeDoor {
  explicit FakeDoor(const TempDir& tree, std::string tail = {})
      : paths(Environment({{"SBBS", tree.Str()}})),
        platform{paths, screen, keyboard, fossil, clock, child, std::move(tail)},
        ctx(platform) {}

  DosPaths paths;
  FakeScreen screen;
  FakeKeyboard keyboard;
  FakeFossil fossil;
  FakeClock clock;
  FakeChildRunner child;
  Platform platform;
  SessionContext ctx;
};

}  // namespace kx::test
