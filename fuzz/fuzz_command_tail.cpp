// The command tail, the switch test and the switch value on arbitrary bytes.
//
// Input: a switch length byte (0 to 3), the switch text, then the raw tail.
#include <cstdint>
#include <string>

#include "door/session/command_tail.h"
#include "fuzz/fuzz_support.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kx::fuzz::Input in(data, size);
  const std::string switch_text = in.Counted(3);
  const std::string raw = in.Rest();

  const std::string tail = kx::CommandTail(raw);
  KX_FUZZ_CHECK(tail.find('\r') == std::string::npos && tail.find('\0') == std::string::npos,
                "the tail keeps a CR or NUL");
  KX_FUZZ_CHECK(tail.empty() || tail[0] != ' ', "the tail starts with a blank");
  KX_FUZZ_CHECK(tail == kx::UpperAscii(tail), "the tail keeps a lower-case letter");
  KX_FUZZ_CHECK(kx::CommandTail(tail) == tail, "the tail is not stable");
  KX_FUZZ_CHECK(tail.size() <= raw.size(), "the tail is longer than the raw text");

  kx::fuzz::Door door(raw);
  for (const std::string& s : {switch_text, std::string("/A"), std::string("/P"), std::string("/T")}) {
    const bool has = kx::HasSwitch(door.ctx, s);
    const std::string value = kx::GETPARM(door.ctx, s);
    if (!has) {
      KX_FUZZ_CHECK(value == s, "GETPARM of an absent switch is not the switch");
      continue;
    }
    KX_FUZZ_CHECK(value.empty() || value[0] != ' ', "GETPARM keeps a leading blank");
    KX_FUZZ_CHECK(tail.find(value) != std::string::npos, "GETPARM gives text that is not in the tail");
    // The value stops at the next "/" unless a "/" follows the switch at once.
    const std::size_t start = tail.find(s) + 2;
    const bool slash_first = start < tail.size() && tail[start] == '/';
    KX_FUZZ_CHECK(slash_first || value.find('/') == std::string::npos, "GETPARM runs past the next switch");
  }
  (void)kx::TestMode(door.ctx);
  return 0;
}
