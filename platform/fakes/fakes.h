// Fakes of the small platform services: screen, keyboard, clock, child runner.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/child.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace kx {

class FakeScreen : public Screen {
 public:
  std::string out;     // every byte written, screen services as their sequences
  std::string acting;  // the bytes of Write alone: those a terminal may act on
  long flushes = 0;
  void Write(std::string_view bytes) override {
    out.append(bytes);
    acting.append(bytes);
  }
  void WriteGlyphs(std::string_view bytes) override { out.append(bytes); }
  void Flush() override { ++flushes; }
};

// Each entry is what one read returns: "" for no key, one byte, or 0 and a
// scan code.
class FakeKeyboard : public Keyboard {
 public:
  std::deque<std::string> keys;
  long reads = 0;
  long suspended = 0;
  long resumed = 0;
  std::string ReadKey() override {
    ++reads;
    if (keys.empty()) return {};
    std::string k = keys.front();
    keys.pop_front();
    return k;
  }
  void Suspend() override { ++suspended; }
  void Resume() override { ++resumed; }
};

class FakeClock : public Clock {
 public:
  LocalTime now{1994, 3, 5, 14, 7, 33};
  long long ms = 0;
  long long step_ms = 0;  // added at every MonotonicMs read
  LocalTime Now() override { return now; }
  long long MonotonicMs() override { return ms += step_ms; }
};

class FakeChildRunner : public ChildRunner {
 public:
  std::vector<ChildCommand> runs;
  std::function<int(const ChildCommand&)> on_run;  // stands in for the child
  std::vector<int> ancestors;                      // the processes we descend from
  int Run(const ChildCommand& command) override {
    runs.push_back(command);
    return on_run ? on_run(command) : 0;
  }
  bool DescendsFrom(int pid) const override {
    return std::find(ancestors.begin(), ancestors.end(), pid) != ancestors.end();
  }
};

}  // namespace kx
