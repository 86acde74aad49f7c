// A door session on fakes: a scripted line, local screen, keyboard and clock.
#pragma once

#include <initializer_list>
#include <map>
#include <string>

#include "door/session_context.h"
#include "platform/dos_path.h"
#include "platform/environment.h"
#include "platform/fake_fossil.h"
#include "platform/fakes.h"
#include "platform/platform.h"

namespace kx::test {

struct FakeSession {
  FakeSession() : FakeSession(std::map<std::string, std::string>{}) {}
  explicit FakeSession(std::initializer_list<std::pair<const std::string, std::string>> env)
      : FakeSession(std::map<std::string, std::string>(env)) {}
  // The other two constructors delegate here, so the wiring is written once. env is moved into the
  // Environment that paths is built from.
  explicit FakeSession(std::map<std::string, std::string> env)
      : paths(Environment(std::move(env))), platform{paths, screen, keyboard, fossil, clock, child, ""}, ctx(platform) {}

  // Members are built in the order declared, whatever the initializer list says: the fakes and
  // paths must stay above platform, and platform above ctx.
  FakeFossil fossil;
  FakeScreen screen;
  FakeKeyboard keyboard;
  FakeClock clock;
  FakeChildRunner child;
  DosPaths paths;
  Platform platform;
  SessionContext ctx;
};

}  // namespace kx::test
