// The telnet receive filter on arbitrary bytes, and the escape of outgoing
// data read back through it.
//
// Input: a split byte, then the bytes from the caller.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/telnet_filter.h"

namespace {

// CR NUL is CR from a caller that does not send in binary.
std::string WithoutNulAfterCr(const std::string& data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i)
    if (!(data[i] == '\0' && i > 0 && data[i - 1] == '\r')) out.push_back(data[i]);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kx::fuzz::Input in(data, size);
  const std::uint8_t split = in.Byte();
  const std::string bytes = in.Rest();

  // Whole, and cut in two at an arbitrary point: the same data and answers.
  kx::TelnetFilter whole;
  const std::string data_whole = whole.Receive(bytes);
  const std::string replies_whole = whole.TakeReplies();
  KX_FUZZ_CHECK(data_whole.size() <= bytes.size(), "the filter gave more bytes than it got");
  // One answer of three bytes at most for each command of three bytes.
  KX_FUZZ_CHECK(replies_whole.size() <= bytes.size(), "more answers than commands");

  const std::size_t cut = bytes.empty() ? 0 : split % (bytes.size() + 1);
  kx::TelnetFilter pieces;
  const std::string first = pieces.Receive(bytes.substr(0, cut));
  const std::string replies_first = pieces.TakeReplies();
  const std::string second = pieces.Receive(bytes.substr(cut));
  KX_FUZZ_CHECK(first.size() <= cut && second.size() <= bytes.size() - cut, "a piece gave more bytes than it got");
  KX_FUZZ_CHECK(first + second == data_whole, "a command cut between two reads changed the data");
  KX_FUZZ_CHECK(replies_first + pieces.TakeReplies() == replies_whole, "a cut command changed the answers");

  // Escaped data reads back unchanged from a binary caller, and with CR NUL
  // as CR from a plain one.
  const std::string escaped = kx::TelnetFilter::EscapeOutgoing(bytes);
  kx::TelnetFilter plain;
  KX_FUZZ_CHECK(plain.Receive(escaped) == WithoutNulAfterCr(bytes), "escaped data does not read back (plain)");
  KX_FUZZ_CHECK(plain.TakeReplies().empty(), "escaped data drew an answer");
  kx::TelnetFilter binary;
  binary.Receive(std::string_view("\xff\xfb\x00", 3));  // IAC WILL BINARY
  (void)binary.TakeReplies();
  KX_FUZZ_CHECK(binary.Receive(escaped) == bytes, "escaped data does not read back (binary)");
  return 0;
}
