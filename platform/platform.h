// The host services a program reaches, gathered so that a test can hand
// fakes to the same code that runs on the host.
#pragma once

#include "platform/child.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/environment.h"
#include "platform/fossil.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace kx {

struct Platform {
  const Environment& env;  // every setting is read from this value, once
  DosPaths& paths;
  Screen& screen;
  Keyboard& keyboard;
  FossilDriver& fossil;
  Clock& clock;
  ChildRunner& child;
  std::string command_tail;  // the program's arguments joined with blanks
};

}  // namespace kx
