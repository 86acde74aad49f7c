#include "door/terminal/idle.h"
#include "door/terminal/port.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "door/terminal/input.h"
#include "tests/support/started_call.h"

namespace kx {
namespace {

using test::FakeCall;

std::vector<std::uint8_t> Functions(const FakeFossil& fossil) {
  std::vector<std::uint8_t> out;
  for (const auto& r : fossil.requests) out.push_back(r.function);
  return out;
}

TEST(PortInit, DriverAnswersAndMessages) {
  struct Row {
    const char* name;
    bool answers_init;
    bool answers_init_port;
    std::uint8_t revision;
    bool opened;
    std::string screen;
    std::vector<std::uint8_t> functions;
  };
  const std::vector<Row> rows = {
      {"no driver", false, false, 5, false, "\a\xFE FOSSIL driver not found!\r\n", {fossil::kInit, fossil::kInitPort}},
      // The second attempt makes no revision test, whatever the revision.
      {"only 04h answers", false, true, 0, true, "", {fossil::kInit, fossil::kInitPort}},
      {"revision 4", true, true, 4, true, "\xFE FOSSIL driver does not support Level 5 commands.\r\n", {fossil::kInit}},
      {"revision 5", true, true, 5, true, "", {fossil::kInit}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeCall s;
    s.fossil.answers_init = row.answers_init;
    s.fossil.answers_init_port = row.answers_init_port;
    s.fossil.revision = row.revision;
    EXPECT_EQ(PortInit(s.ctx, 1), row.opened);
    EXPECT_EQ(s.screen.out, row.screen);
    EXPECT_EQ(Functions(s.fossil), row.functions);
    for (const auto& r : s.fossil.requests) EXPECT_EQ(r.port, 1);
    EXPECT_EQ(s.fossil.sent, "");
  }
}

TEST(CheckCarrier, LossIsReportedAtEveryCall) {
  FakeCall s;
  EXPECT_EQ(CheckCarrier(s.ctx, 0), 1);
  EXPECT_EQ(s.ctx.CarrierFlag, 1);
  EXPECT_EQ(s.screen.out, "");

  s.fossil.carrier = false;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CheckCarrier(s.ctx, 0), 0);
  EXPECT_EQ(s.ctx.CarrierFlag, 0);
  const std::string loss = "\a\n\r\xFE loss of carrier detected\r\n";
  EXPECT_EQ(s.screen.out, loss + loss + loss);
  EXPECT_EQ(s.fossil.sent, "");
}

TEST(PortClose, WaitsForALateDrainThenReleases) {
  FakeCall s;
  s.fossil.output_empty_after = 3;
  PortClose(s.ctx, 2);
  EXPECT_EQ(Functions(s.fossil), (std::vector<std::uint8_t>{fossil::kStatus, fossil::kStatus, fossil::kStatus,
                                                            fossil::kStatus, fossil::kDeinit}));
  // One sleep after each status that still showed output queued.
  EXPECT_EQ(s.fossil.waits, 3);
  EXPECT_EQ(s.fossil.requests.back().port, 2);
}

// A dead line whose output never leaves is released once the bound has
// passed, counted on the clock however long each wait takes.
TEST(PortClose, DeadLineThatNeverDrainsIsReleasedAfterTheBound) {
  struct Row {
    const char* bound;  // KESTRIX_DEAD_LINE_SECONDS; nullptr: its default of 10
    long long step_ms;  // the clock's advance at each reading
    long waits;
  };
  const Row rows[] = {
      {"3", 1000, 3},
      {nullptr, 500, 20},
      {nullptr, 3000, 4},
      {"1", 250, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.bound ? row.bound : "default") + " s at " + std::to_string(row.step_ms) + " ms");
    std::map<std::string, std::string> env;
    if (row.bound) env["KESTRIX_DEAD_LINE_SECONDS"] = row.bound;
    FakeCall s(env);
    s.fossil.output_empty_after = -1;
    s.fossil.carrier = false;
    s.clock.step_ms = row.step_ms;
    PortClose(s.ctx, 0);
    EXPECT_EQ(s.fossil.requests.back().function, fossil::kDeinit);
    EXPECT_EQ(s.fossil.waits, row.waits);
  }
}

TEST(SendBlock, ADriverTakingThreeBytesGetsEveryByteOnceInOrder) {
  FakeCall s;
  s.fossil.max_accept = 3;
  const std::string text = "Hello, caller\n\r";
  SendBlock(s.ctx, 0, text);
  EXPECT_EQ(s.fossil.sent, text);
  // Each request offers the whole rest of the text.
  auto blocks = s.fossil.RequestsOf(fossil::kWriteBlock);
  ASSERT_EQ(blocks.size(), 5u);
  for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].block, text.substr(3 * i));
  EXPECT_EQ(s.fossil.waits, 0);

  SendBlock(s.ctx, 0, "");
  EXPECT_EQ(s.fossil.RequestsOf(fossil::kWriteBlock).size(), 5u);
}

// Refuses the first `refusals` block writes, as a full transmit buffer does.
class BusyFossil : public FakeFossil {
 public:
  int refusals = 0;
  FossilAnswer Call(const FossilRequest& request) override {
    if (request.function == fossil::kWriteBlock && refusals > 0) {
      --refusals;
      requests.push_back({request.function, request.port, request.byte, std::string(request.block)});
      return {};
    }
    return FakeFossil::Call(request);
  }
};

TEST(SendBlock, SleepsWhileTheDriverTakesNothingAndTheCallerIsThere) {
  BusyFossil busy;
  busy.refusals = 4;
  FakeCall s;
  Platform platform{s.env, s.paths, s.screen, s.keyboard, busy, s.clock, s.child, ""};
  SessionContext ctx(platform);
  SendBlock(ctx, 0, "abc");
  EXPECT_EQ(busy.sent, "abc");
  EXPECT_EQ(busy.waits, 4);
}

TEST(SendBlock, OutputToADeadLineIsDroppedOnceTheBoundHasPassed) {
  FakeCall s({{"KESTRIX_DEAD_LINE_SECONDS", "5"}});
  s.fossil.max_accept = 0;
  s.fossil.carrier = false;
  s.clock.step_ms = 1000;
  SendBlock(s.ctx, 0, "goodbye");
  EXPECT_EQ(s.fossil.sent, "");
  EXPECT_EQ(s.fossil.waits, 5);

  // The line is still dead: later output and the drain no longer wait.
  SendBlock(s.ctx, 0, "more");
  s.fossil.output_empty_after = -1;
  PortClose(s.ctx, 0);
  EXPECT_EQ(s.fossil.waits, 5);
  EXPECT_EQ(s.fossil.requests.back().function, fossil::kDeinit);
}

TEST(SendBlock, TheBoundStartsAgainWhenTheCarrierComesBack) {
  FakeCall s({{"KESTRIX_DEAD_LINE_SECONDS", "2"}});
  s.fossil.max_accept = 0;
  s.fossil.carrier = false;
  s.clock.step_ms = 1000;
  SendBlock(s.ctx, 0, "x");
  const long waits_first = s.fossil.waits;

  // With the carrier back a stuck block waits for the caller again; the
  // fake line ends that wait by throwing.
  s.fossil.carrier = true;
  s.fossil.max_waits = waits_first + 50;
  EXPECT_THROW(SendBlock(s.ctx, 0, "y"), std::runtime_error);

  s.fossil.carrier = false;
  s.fossil.waits = 0;
  s.fossil.max_waits = 200000;
  SendBlock(s.ctx, 0, "z");
  EXPECT_EQ(s.fossil.waits, waits_first);
}

// A caller who takes nothing for the idle limit, with the carrier still up,
// is gone: the output is dropped, and so is all output after it.
TEST(SendBlock, ACallerWhoStopsReadingIsGoneAfterTheIdleLimit) {
  FakeCall s({{"KESTRIX_INACTIVITY_MINUTES", "1"}});
  s.fossil.max_accept = 0;
  s.clock.step_ms = 10000;
  SendBlock(s.ctx, 0, "a long help text");
  EXPECT_EQ(s.fossil.sent, "");
  EXPECT_TRUE(s.ctx.Idle.reached);
  EXPECT_EQ(s.ctx.CarrierFlag, 0);
  EXPECT_NE(s.screen.out.find("Nothing could be sent for 1 minute: the caller is taken as gone."), std::string::npos) << s.screen.out;
  // Each sleep lasted until the limit, not a slice of it.
  ASSERT_FALSE(s.fossil.wait_timeouts.empty());
  EXPECT_EQ(s.fossil.wait_timeouts.front(), 60001);
  const long waits = s.fossil.waits;
  SendBlock(s.ctx, 0, "more");
  PortClose(s.ctx, 0);
  EXPECT_EQ(s.fossil.waits, waits);

  // Every block the driver takes starts the clock again.
  FakeCall slow({{"KESTRIX_INACTIVITY_MINUTES", "1"}});
  slow.fossil.max_accept = 1;
  slow.clock.step_ms = 50000;
  SendBlock(slow.ctx, 0, "abc");
  EXPECT_EQ(slow.fossil.sent, "abc");
  EXPECT_FALSE(slow.ctx.Idle.reached);
}

// Waits sleep until their deadline, or without one until something
// happens; the drain looks at the kernel's queue in slices.
TEST(IdleWait, SleepsUntilTheNextDeadline) {
  FakeCall idle({{"KESTRIX_INACTIVITY_MINUTES", "2"}});
  EXPECT_FALSE(IdleLimitPassed(idle.ctx));
  IdleWait(idle.ctx);
  FakeCall unlimited({{"KESTRIX_INACTIVITY_MINUTES", "0"}});
  EXPECT_FALSE(IdleLimitPassed(unlimited.ctx));
  IdleWait(unlimited.ctx);
  FakeCall dead({{"KESTRIX_DEAD_LINE_SECONDS", "3"}});
  dead.fossil.carrier = false;
  dead.fossil.max_accept = 0;
  dead.fossil.max_waits = 1;
  EXPECT_THROW(SendBlock(dead.ctx, 0, "x"), std::runtime_error);
  FakeCall drain;
  drain.fossil.output_empty_after = 1;
  PortClose(drain.ctx, 0);
  EXPECT_EQ(idle.fossil.wait_timeouts, std::vector<int>{120001});
  EXPECT_EQ(unlimited.fossil.wait_timeouts, std::vector<int>{-1});
  EXPECT_EQ(dead.fossil.wait_timeouts.front(), 3001);
  EXPECT_EQ(drain.fossil.wait_timeouts.front(), 21);
}

TEST(RawServices, ReachTheDriverWithThePort) {
  FakeCall s;
  s.ctx.PortNumber = 3;
  s.fossil.Receive("\xFF");
  EXPECT_EQ(PeekByte(s.ctx, 3), 0x00FF);  // a waiting byte 255, not "nothing"
  PurgeInput(s.ctx, 3);
  EXPECT_EQ(PeekByte(s.ctx, 3), fossil::kNothingWaiting);
  SendByteNoWait(s.ctx, 3, 'k');
  LocalAnsiWrite(s.ctx, 'k');
  EXPECT_EQ(s.fossil.sent, "k");
  EXPECT_EQ(s.fossil.local_echo, "k");
  for (const auto& r : s.fossil.requests) EXPECT_EQ(r.port, 3);
}

}  // namespace
}  // namespace kx
