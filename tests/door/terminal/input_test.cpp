#include "door/terminal/idle.h"
#include "door/terminal/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/terminal/output.h"
#include "door/terminal/port.h"
#include "tests/support/started_call.h"

namespace kx {
namespace {

using test::FakeCall;

// The steps of one pass of a line entry.
void EntryPass(SessionContext& ctx, std::size_t limit = 80) {
  PollRemoteKey(ctx);
  PollLocalKey(ctx);
  AcceptKey(ctx, limit);
}

// One key per pass: "r:x" arrives on the line, "l:x" is typed locally.
struct Typed {
  std::string line_buffer;
  std::string echo;  // to the line and to the local screen alike
};
Typed TypeKeys(const std::vector<std::string>& keys) {
  FakeCall s;  // ConnectSpeed 0: the echo still goes to the port
  for (const std::string& key : keys) {
    if (key[0] == 'r') s.fossil.Receive(key.substr(2));
    else s.keyboard.keys.push_back(key.substr(2));
    EntryPass(s.ctx);
  }
  EXPECT_EQ(s.fossil.sent, s.fossil.local_echo);
  return {s.ctx.LineBuffer, s.fossil.sent};
}

TEST(AcceptKey, EditsTheLineAndEchoesWhatItKeeps) {
  struct Row {
    const char* name;
    std::vector<std::string> keys;
    std::string line_buffer;
    std::string echo;
  };
  const std::vector<Row> rows = {
      {"letters from both sides", {"r:a", "l:b", "r:c"}, "abc", "abc"},
      {"backspace erases on the screen too", {"r:a", "r:b", "r:\b"}, "a", "ab\b \b"},
      {"backspace on an empty line echoes nothing", {"r:\b", "r:a"}, "a", "a"},
      {"carriage return is not stored", {"l:a", "r:\r"}, "a", "a\r"},
      {"a local extended key is dropped", {"r:a", std::string("l:\0;", 4)}, "a", "a"},
      {"control bytes are dropped, high bytes stay", {"r:\t", "r:\x01", "r:\x07", "l:\x1b", "r:\xFF", "l:\x80"},
       "\xFF\x80", "\xFF\x80"},
      {"delete erases as backspace does", {"r:a", "r:b", "r:\x7f", "l:\x7f", "r:c"}, "c", "ab\b \b\b \bc"},
      {"delete on an empty line", {"r:\x7f", "r:a"}, "a", "a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Typed t = TypeKeys(row.keys);
    EXPECT_EQ(t.line_buffer, row.line_buffer);
    EXPECT_EQ(t.echo, row.echo);
  }
}

// A terminal's key sequence is one key, whatever its form: Delete erases,
// every other is dropped whole; a lone Escape is dropped and the key after
// it counts.
TEST(AcceptKey, ATerminalsKeySequenceIsOneKey) {
  struct Row {
    const char* name;
    std::string typed;  // each byte a key of its own pass
    std::string line_buffer;
    std::string echo;
  };
  const std::vector<Row> rows = {
      {"xterm Delete", "ab\x1b[3~c", "ac", "ab\b \bc"},
      {"Delete with a modifier", "ab\x1b[3;5~", "a", "ab\b \b"},
      {"Delete on an empty line", "\x1b[3~x", "x", "x"},
      {"cursor keys, CSI and SS3", "a\x1b[D\x1b[C\x1bOA\x1bOBb", "ab", "ab"},
      {"Home and End", "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1bOFx", "x", "x"},
      {"Insert and Page keys", "\x1b[2~\x1b[5~\x1b[6~y", "y", "y"},
      {"function keys", "\x1bOP\x1b[11~\x1b[24~\x1b[15;2~\x1bO5Pz", "z", "z"},
      {"the Linux console's F1", "\x1b[[Aq", "q", "q"},
      {"a lone Escape", "\x1bx", "x", "x"},
      {"Escape twice, then a sequence", "\x1b\x1b[Dk", "k", "k"},
      {"Enter ends a sequence begun", "m\x1b[\r", "m", "m\r"},
      {"a runaway sequence ends dropped", "\x1b[" + std::string(30, '1') + "~n", "n", "n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> keys;
    for (char c : row.typed) keys.push_back("r:" + std::string(1, c));
    Typed t = TypeKeys(keys);
    EXPECT_EQ(t.line_buffer, row.line_buffer);
    EXPECT_EQ(t.echo, row.echo);
  }
}

// Bytes that arrive together are keys of their own under "keep"; under
// "discard" the first takes the rest with it, as the door always did.
TEST(AcceptKey, TypeAheadIsKeptOrDiscardedAsSet) {
  struct Row {
    const char* setting;
    std::string line_buffer;
    std::size_t purges;
  };
  for (const Row& row : {Row{"keep", "xyz", 0}, Row{"discard", "x", 1}}) {
    SCOPED_TRACE(row.setting);
    FakeCall s({{"KESTRIX_TYPE_AHEAD", row.setting}});
    s.fossil.Receive("xyz");
    for (int pass = 0; pass < 4; ++pass) EntryPass(s.ctx);
    EXPECT_EQ(s.ctx.LineBuffer, row.line_buffer);
    EXPECT_EQ(s.fossil.sent, row.line_buffer);
    EXPECT_TRUE(s.fossil.received.empty());
    EXPECT_EQ(s.fossil.RequestsOf(fossil::kPurgeInput).size(), row.purges);
    EXPECT_NE(s.ctx.Keys.NoKey, 0);
    EXPECT_EQ(s.ctx.Keys.KeyCode, 255);
    EXPECT_EQ(s.ctx.Keys.KeyText, "");
  }
}

// Enter as CR LF or CR NUL is one key, whether the second byte came with
// the CR or after it; a lone LF or NUL elsewhere is an ordinary key.
TEST(AcceptKey, ALineEndIsOneKey) {
  for (const char* setting : {"keep", "discard"}) {
    for (const std::string& end : {std::string("\r\n"), std::string("\r\0", 2)}) {
      SCOPED_TRACE(std::string(setting) + (end[1] ? " LF" : " NUL"));
      FakeCall s({{"KESTRIX_TYPE_AHEAD", setting}});
      // Each piece arrives in one pass; CR and its second byte together.
      auto type = [&](const std::vector<std::string>& pieces) {
        for (const std::string& piece : pieces) {
          s.fossil.Receive(piece);
          EntryPass(s.ctx);
        }
        while (!s.fossil.received.empty()) EntryPass(s.ctx);
      };
      type({"a", "b", end});
      EXPECT_EQ(s.ctx.Keys.KeyCode, 13);
      EXPECT_EQ(s.ctx.LineBuffer, "ab");

      s.ctx.LineBuffer.clear();
      type({"c", "\r", end.substr(1), "d"});  // the rest of Enter comes late
      EXPECT_EQ(s.ctx.LineBuffer, "cd");
      EXPECT_EQ(s.fossil.sent, "ab\rc\rd");
    }
  }
}

// A full entry neither stores nor echoes more; backspace still edits and
// Enter still ends it.
TEST(AcceptKey, AFullEntryWaitsForEnter) {
  FakeCall s;
  for (char c : std::string("abcdef\bg\r")) {
    s.fossil.Receive(std::string(1, c));
    EntryPass(s.ctx, 4);
  }
  EXPECT_EQ(s.ctx.LineBuffer, "abcg");
  EXPECT_EQ(s.fossil.sent, "abcd\b \bg\r");
  EXPECT_EQ(s.ctx.Keys.KeyCode, 13);
}

TEST(AcceptKey, ALocalKeyWaitsWhileARemoteByteIsThere) {
  FakeCall s;
  s.keyboard.keys = {"L"};
  s.fossil.Receive("r");
  EntryPass(s.ctx);
  EXPECT_EQ(s.ctx.LineBuffer, "r");
  EXPECT_EQ(s.keyboard.reads, 0);
  EntryPass(s.ctx);
  EXPECT_EQ(s.ctx.LineBuffer, "rL");
}

TEST(PollRemoteKey, AWaitingByte255IsAKey) {
  FakeCall s;
  s.fossil.Receive("\xFF");
  PollRemoteKey(s.ctx);
  EXPECT_EQ(s.ctx.Keys.NoKey, 0);
  EXPECT_EQ(s.ctx.Keys.KeyCode, 255);
  EXPECT_EQ(s.fossil.received.size(), 1u);
}

TEST(WaitAnyKey, WhatEndsTheWaitAndWhatItLeaves) {
  struct Row {
    const char* name;
    std::string remote;
    std::vector<std::string> local;  // one read per pass
    bool carrier;
    bool no_key;  // NoKey left nonzero: only a local key ended the wait
    std::int16_t key_code;
    std::size_t left_waiting;
    long waits;
  };
  const std::vector<Row> rows = {
      {"remote byte", "2", {}, true, false, '2', 1, 0},
      {"remote byte and local key in one pass", "2", {"k"}, true, false, '2', 1, 0},
      {"local key after two idle passes", "", {"", "", "k"}, true, true, 255, 0, 2},
      {"local extended key", "", {std::string("\0;", 2)}, true, true, 255, 0, 0},
      {"carrier loss", "", {}, false, false, 255, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeCall s;
    s.ctx.ConnectSpeed = 2400;
    s.fossil.Receive(row.remote);
    s.fossil.carrier = row.carrier;
    s.keyboard.keys.assign(row.local.begin(), row.local.end());
    WaitAnyKey(s.ctx);
    EXPECT_EQ(s.ctx.Keys.NoKey != 0, row.no_key);
    EXPECT_EQ(s.ctx.Keys.KeyCode, row.key_code);
    EXPECT_EQ(s.fossil.received.size(), row.left_waiting);
    EXPECT_TRUE(s.keyboard.keys.empty());  // a local key read is consumed
    EXPECT_EQ(s.fossil.waits, row.waits);
    // The prompt and nothing else: no echo.
    EXPECT_EQ(s.fossil.sent, " \n\rPress any key to continue ...\n\r");
  }
}

TEST(WaitAnyKey, PromptInLightCyanForAnsiCallers) {
  FakeCall s;
  s.ctx.ColourTable[11] = "\x1b[1;36;40m";
  s.fossil.Receive("q");
  WaitAnyKey(s.ctx);
  EXPECT_EQ(s.screen.out, " \r\n\x1b[1;36;40mPress any key to continue ...\r\n");
}

// What the caller and the sysop read before an idle call ends.
const std::string kIdleLine = "No key for 5 minutes: the call ends.\r\n";

std::size_t Count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

TEST(Inactivity, AnIdleWaitEndsAsIfTheCarrierWereLost) {
  FakeCall s;  // the default limit of 5 minutes
  s.clock.step_ms = 60 * 1000;
  s.ctx.ConnectSpeed = 2400;
  WaitAnyKey(s.ctx);
  EXPECT_EQ(s.ctx.Keys.NoKey, 0);
  EXPECT_EQ(s.ctx.Keys.KeyCode, 255);
  EXPECT_EQ(s.ctx.CarrierFlag, 0);
  EXPECT_EQ(Count(s.screen.out, kIdleLine), 1u);
  EXPECT_EQ(Count(s.screen.out, "loss of carrier"), 0u);
  EXPECT_EQ(s.fossil.sent, " \n\rPress any key to continue ...\n\r\n\rNo key for 5 minutes: the call ends.\n\r");

  // The caller stays gone for the rest of the call: the next wait ends at
  // its first pass, without a second line.
  const long waits = s.fossil.waits;
  WaitAnyKey(s.ctx);
  EXPECT_EQ(s.fossil.waits, waits);
  EXPECT_EQ(Count(s.screen.out, kIdleLine), 1u);
  EXPECT_EQ(s.ctx.CarrierFlag, 0);
}

// Runs line entry passes with a local key every `every` passes for `keyed`
// passes, then without keys; the number of the pass in which the limit was
// reached, or 0 when it never was within `passes`.
int PassOfExpiry(FakeCall& s, int every, int keyed, int passes) {
  for (int pass = 1; pass <= passes; ++pass) {
    s.keyboard.keys.push_back(pass <= keyed && pass % every == 0 ? "k" : "");
    EntryPass(s.ctx);
    if (CallerGone(s.ctx)) return pass;
    IdleWait(s.ctx);
  }
  return 0;
}

TEST(Inactivity, KeysKeepTheCallAlive) {
  FakeCall s({{"KESTRIX_INACTIVITY_MINUTES", "5"}});
  s.clock.step_ms = 60 * 1000;
  int expired = PassOfExpiry(s, 3, 30, 60);
  // Every key restarts the clock: the limit is reached only once they stop.
  EXPECT_GT(expired, 30);
  EXPECT_EQ(s.ctx.LineBuffer, std::string(10, 'k'));
  EXPECT_EQ(Count(s.screen.out, kIdleLine), 1u);
}

TEST(Inactivity, OneMinuteIsSaidInTheSingular) {
  FakeCall s({{"KESTRIX_INACTIVITY_MINUTES", "1"}});
  s.clock.step_ms = 61 * 1000;
  s.ctx.ConnectSpeed = 2400;
  WaitAnyKey(s.ctx);
  EXPECT_EQ(Count(s.fossil.sent, "No key for 1 minute: the call ends.\n\r"), 1u);
  EXPECT_EQ(Count(s.screen.out, "No key for 1 minute: the call ends.\r\n"), 1u);
}

TEST(Inactivity, ALineSentRestartsTheClock) {
  FakeCall s({{"KESTRIX_INACTIVITY_MINUTES", "1"}});
  s.clock.step_ms = 40 * 1000;
  EXPECT_FALSE(IdleLimitPassed(s.ctx));
  EXPECT_FALSE(IdleLimitPassed(s.ctx));
  SendLine(s.ctx, "prompt;");
  EXPECT_FALSE(IdleLimitPassed(s.ctx));
  EXPECT_TRUE(IdleLimitPassed(s.ctx));
}

// A lost carrier ends the pass before the idle clock is read: the loss line
// alone, even when the limit has also run out.
TEST(Inactivity, CallerGoneAsksTheCarrierFirst) {
  FakeCall s({{"KESTRIX_INACTIVITY_MINUTES", "1"}});
  s.clock.step_ms = 40 * 1000;
  EXPECT_FALSE(CallerGone(s.ctx));
  s.fossil.carrier = false;
  s.clock.step_ms = 60 * 60 * 1000;
  EXPECT_TRUE(CallerGone(s.ctx));
  EXPECT_EQ(Count(s.screen.out, "loss of carrier"), 1u);
  EXPECT_EQ(Count(s.screen.out, "No key for"), 0u);
  s.fossil.carrier = true;
  EXPECT_TRUE(CallerGone(s.ctx));
  EXPECT_EQ(Count(s.screen.out, "No key for"), 1u);
  EXPECT_EQ(s.ctx.CarrierFlag, 0);
}

TEST(Inactivity, ZeroTurnsTheLimitOff) {
  FakeCall s({{"KESTRIX_INACTIVITY_MINUTES", "0"}});
  s.clock.step_ms = 60 * 60 * 1000;
  EXPECT_EQ(PassOfExpiry(s, 1, 0, 50), 0);
  EXPECT_EQ(s.ctx.CarrierFlag, 1);
  EXPECT_EQ(Count(s.screen.out, "\xFE"), 0u);
}

}  // namespace
}  // namespace kx
