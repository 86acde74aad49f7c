// The platform of a test: every fake of the seam, the path mapper over a
// fresh drive C: (in memory unless a test asks for the host's files), and
// the Platform made of them.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "platform/dos_path.h"
#include "platform/environment.h"
#include "platform/fakes/fake_fossil.h"
#include "platform/fakes/fakes.h"
#include "platform/platform.h"
#include "tests/support/drive.h"

namespace kx::test {

// Local keys as FakeKeyboard gives them, and a hook for the moment the
// scripted keys run out (a test drops the carrier there, for instance).
class ScriptedKeyboard : public FakeKeyboard {
 public:
  std::function<void()> when_empty;
  std::string ReadKey() override {
    if (keys.empty() && when_empty) when_empty();
    return FakeKeyboard::ReadKey();
  }
  // Queues each byte of `typed` as one key.
  void Type(const std::string& typed) {
    for (char ch : typed) keys.push_back(std::string(1, ch));
  }
};

// The environment holds DOS_DRIVE_C (the drive) and SBBS (C:\SBBS) unless
// `env` names them itself. The drive gives the file system (`Files()`).
template <class Fossil = FakeFossil, class DriveType = MemoryDrive>
struct BasicFakePlatform {
  explicit BasicFakePlatform(std::map<std::string, std::string> env_vars = {}, std::string tail = {})
      : env(WithDrive(std::move(env_vars), drive)),
        paths(env, drive.Files()),
        platform{env, paths, screen, keyboard, fossil, clock, child, std::move(tail)} {}
  BasicFakePlatform(std::initializer_list<std::pair<const std::string, std::string>> env, std::string tail = {})
      : BasicFakePlatform(std::map<std::string, std::string>(env), std::move(tail)) {}
  // On a drive a test made already: a copy of another's, or what a kill left.
  BasicFakePlatform(DriveType&& on, std::map<std::string, std::string> env_vars, std::string tail = {})
      : drive(std::move(on)),
        env(WithDrive(std::move(env_vars), drive)),
        paths(env, drive.Files()),
        platform{env, paths, screen, keyboard, fossil, clock, child, std::move(tail)} {}

  DriveType drive;  // drive C:, before the paths that map it
  Environment env;
  DosPaths paths;
  FakeScreen screen;
  ScriptedKeyboard keyboard;
  Fossil fossil;
  FakeClock clock;
  FakeChildRunner child;
  Platform platform;

 private:
  static Environment WithDrive(std::map<std::string, std::string> env, const Drive& drive) {
    env.emplace("DOS_DRIVE_C", drive.Str());
    env.emplace("SBBS", "C:\\SBBS");
    return Environment(std::move(env));
  }
};

using FakePlatform = BasicFakePlatform<>;

}  // namespace kx::test
