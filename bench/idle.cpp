// Idle cost: CPU the door uses while it waits for the caller at its three
// key waits, beside the same wait done as a tight poll.
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "bench/bbs_files.h"
#include "bench/benchmarks.h"
#include "bench/harness.h"
#include "hostdata/transfer_records.h"
#include "platform/fossil.h"
#include "platform/host/host.h"

namespace kxb {

namespace {

constexpr double kWindowSeconds = 10;

enum class Wait { Menu, Description, AnyKey };
const Wait kWaits[] = {Wait::Menu, Wait::Description, Wait::AnyKey};

const char* WaitName(Wait w) {
  switch (w) {
    case Wait::Menu:
      return "menu";
    case Wait::Description:
      return "description";
    case Wait::AnyKey:
      return "anykey";
  }
  return "";
}

// A transfer program that leaves one completed upload without a
// description, so the door asks the caller for one.
void FakeTransferProgram(const Tree& tree) {
  kx::TransferLogRecord upload;
  upload.Direction = 'R';
  upload.FilePath = "C:\\FILES\\UPLOADS\\BENCH.ZIP";
  upload.Result = ' ';
  upload.Description = std::string(5, ' ');
  upload.Cps = 11520;
  upload.FileDate = (44 << 9) | (3 << 5) | 14;
  upload.FileSize = 123456;
  const std::string prepared = tree.root + "/prepared.icl";
  WriteFile(prepared, upload.Encode());
  MakeScript(tree.Sbbs() + "/BIMODEM", "#!/bin/sh\nexec cp '" + prepared + "' '" + tree.Sbbs() + "/KESTRIX.ICL'\n");
}

struct Subject {
  std::string what;
  std::unique_ptr<CallerLine> line;
  std::unique_ptr<Caller> caller;
  pid_t pid = -1;
  double cpu_start = 0;
  Clock::time_point wall_start;
  double cpu = 0;  // over the window, scaled to exactly kWindowSeconds
};

// The door, brought to the wait and left there.
void DoorAtWait(Subject& s, Wait wait, LineKind kind) {
  Tree tree = MakeTree(std::string("idle-") + WaitName(wait) + "-" + KindName(kind));
  if (wait == Wait::Description) FakeTransferProgram(tree);
  s.line = std::make_unique<CallerLine>(kind);
  s.pid = StartKestrix(tree, *s.line);
  s.caller = std::make_unique<Caller>(s.line->CallerFd());
  s.caller->Until(kMenuPrompt);
  if (wait == Wait::AnyKey) {
    s.caller->Send("2");
    s.caller->Until(kAnyKey);
  } else if (wait == Wait::Description) {
    s.caller->Send("1");
    s.caller->Until("Please describe ");
    s.caller->Until(": ");
  }
}

void DoorLeavesWait(Subject& s, Wait wait) {
  if (wait == Wait::Description) {
    s.caller->Send("\r");
    s.caller->Until(kAnyKey);
    s.caller->Send("x");
  } else {
    // At the help's key wait the key stays waiting and is the menu's choice.
    s.caller->Send("4");
  }
  if (Ended e = s.caller->UntilExit(s.pid); e.status != 0) Fail("kestrix ended with status " + std::to_string(e.status));
}

void TightPollOn(Subject& s, Wait wait, LineKind kind) {
  s.line = std::make_unique<CallerLine>(kind);
  Spawn spawn;
  spawn.argv = {Where().bin + "/kestrix-bench", "tight-poll", WaitName(wait)};
  spawn.env = {"FOSSIL_PORT0=" + s.line->Setting(), "KESTRIX_VIEW=raw"};
  spawn.keep = s.line->KeepFds();
  s.pid = Start(spawn);
  s.line->HandedOver();
}

void StartWindow(Subject& s) {
  s.cpu_start = CpuSeconds(s.pid);
  s.wall_start = Clock::now();
}

void EndWindow(Subject& s) {
  const double cpu = CpuSeconds(s.pid) - s.cpu_start;
  const double wall = SecondsBetween(s.wall_start, Clock::now());
  s.cpu = cpu * kWindowSeconds / wall;
}

}  // namespace

void IdleBench(Report& report) {
  struct Pair {
    Wait wait;
    LineKind kind;
    Subject door, poll;
  };
  std::vector<std::unique_ptr<Pair>> pairs;
  for (LineKind kind : {LineKind::Socket, LineKind::Pty})
    for (Wait wait : kWaits) {
      auto p = std::make_unique<Pair>();
      p->wait = wait;
      p->kind = kind;
      DoorAtWait(p->door, wait, kind);
      TightPollOn(p->poll, wait, kind);
      pairs.push_back(std::move(p));
    }
  // Every door and every poll in one window, side by side.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto& p : pairs) {
    StartWindow(p->door);
    StartWindow(p->poll);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(kWindowSeconds));
  for (auto& p : pairs) {
    EndWindow(p->door);
    EndWindow(p->poll);
  }
  for (auto& p : pairs) {
    kill(p->poll.pid, SIGKILL);
    WaitFor(p->poll.pid);
    DoorLeavesWait(p->door, p->wait);
    const bool met = p->door.cpu < 0.01 * p->poll.cpu;
    report.Add({std::string("idle CPU per 10 s, ") + WaitName(p->wait) + ", " + KindName(p->kind), Unit::Seconds,
                p->door.cpu, p->poll.cpu, "< 1%", met});
  }
}

int TightPollMain(const std::vector<std::string>& args) {
  if (args.size() != 1) Fail("usage: kestrix-bench tight-poll menu|description|anykey");
  const kx::Environment env = kx::Environment::FromProcess();
  auto screen = kx::MakeHostScreen(env);
  auto keyboard = kx::MakeHostKeyboard(env);
  auto driver = kx::MakeHostFossil(env, *screen);
  auto ask = [&](std::uint8_t function) {
    kx::FossilRequest request;
    request.function = function;
    request.port = 0;
    return driver->Call(request).ax;
  };
  if (ask(kx::fossil::kInit) != kx::fossil::kSignature) Fail("no line on FOSSIL_PORT0");
  // Each pass asks what the door's pass asks, in its order: the next
  // byte, the local key, the carrier; then straight into the next pass.
  if (args[0] == "anykey") {
    for (;;) {
      ask(kx::fossil::kPeek);
      ask(kx::fossil::kStatus);
      keyboard->ReadKey();
    }
  }
  for (;;) {
    ask(kx::fossil::kPeek);
    keyboard->ReadKey();
    ask(kx::fossil::kStatus);
  }
}

}  // namespace kxb
