/*
 * Converts a call's status between its fields and a fixed 256-byte record. Decode and Encode use
 * the same offsets and integer widths, so a change to one needs the same change in the other.
 * CallStateName is separate and gives a state its display word.
 */
#include "hostdata/node_status.h"

#include "platform/bytes.h"

namespace kx {


NodeStatusRecord NodeStatusRecord::Decode(std::string_view raw) {
  NodeStatusRecord r;
  if (raw.size() < kSize) return r;
  r.Since = {GetU16(raw, kSince), GetU8(raw, kSince + 2), GetU8(raw, kSince + 3),
             GetU8(raw, kSince + 4), GetU8(raw, kSince + 5), GetU8(raw, kSince + 6)};
  const std::uint8_t state = GetU8(raw, kState);
  // A byte above Ending (7), say 9, becomes StartUp, so no value outside the enum gets in; Ending
  // must stay the highest state for this test to hold.
  r.State = state <= static_cast<std::uint8_t>(CallState::Ending) ? static_cast<CallState>(state) : CallState::StartUp;
  r.Direction = static_cast<char>(GetU8(raw, kDirection));
  r.Caller = GetPascalText(raw, kCaller, kCallerArea);
  r.Place = GetPascalText(raw, kPlace, kPlaceArea);
  r.File = GetPascalText(raw, kFile, kFileArea);
  r.Bytes = static_cast<std::int64_t>(GetU64(raw, kBytes));
  r.Total = static_cast<std::int64_t>(GetU64(raw, kTotal));
  r.Rate = GetU32(raw, kRate);
  return r;
}

std::string NodeStatusRecord::Encode() const {
  // Bytes that no field covers, 0 to 3 and 175 to 255, go out as zero.
  std::string raw(kSize, '\0');
  PutU16(raw, kSince, static_cast<std::uint16_t>(Since.year));
  const int parts[] = {Since.month, Since.day, Since.hour, Since.minute, Since.second};
  // Month to second land in bytes 6 to 10, right behind the two-byte year.
  for (std::size_t i = 0; i < 5; ++i) PutU8(raw, kSince + 2 + i, static_cast<std::uint8_t>(parts[i]));
  PutU8(raw, kState, static_cast<std::uint8_t>(State));
  PutU8(raw, kDirection, static_cast<std::uint8_t>(Direction));
  PutPascalText(raw, kCaller, kCallerArea, Caller);
  PutPascalText(raw, kPlace, kPlaceArea, Place);
  PutPascalText(raw, kFile, kFileArea, File);
  PutU64(raw, kBytes, static_cast<std::uint64_t>(Bytes));
  // An unknown size of -1 is stored as eight 0xFF bytes, and the cast in Decode turns them back
  // into -1.
  PutU64(raw, kTotal, static_cast<std::uint64_t>(Total));
  PutU32(raw, kRate, Rate);
  return raw;
}

std::string_view CallStateName(CallState state) {
  switch (state) {
    case CallState::StartUp: return "start-up";
    case CallState::Menu: return "menu";
    case CallState::Help: return "help";
    case CallState::Requests: return "requests";
    case CallState::Transfer: return "transfer";
    case CallState::Description: return "description";
    case CallState::Summary: return "summary";
    case CallState::Ending: return "ending";
  }
  // Reached only by a value outside the enum; without a default case, a compiler can warn about a
  // state that lacks a name.
  return "?";
}

}  // namespace kx
