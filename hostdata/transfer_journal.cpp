/*
 * Turns the journal record into its 96 bytes and back, field by field at the header's offsets.
 * Encode starts from zeros, so a byte that no field covers is written as 0. Decode reads each
 * field at the width Encode gives it, so the two must change together.
 */
#include "hostdata/transfer_journal.h"

#include "platform/bytes.h"

namespace kx {

TransferJournalRecord TransferJournalRecord::Decode(std::string_view raw) {
  TransferJournalRecord r;
  // Checked before any field is read, because GetU8 and its kin index the bytes without a bounds
  // check.
  if (raw.size() < kSize) return r;
  r.Next = GetU32(raw, kNext);
  r.Pending = GetU8(raw, kPending) != 0;
  const std::uint8_t named = GetU8(raw, kNaming);
  r.Named = named <= static_cast<std::uint8_t>(Naming::Perhaps) ? static_cast<Naming>(named) : Naming::Perhaps;
  r.UserName = GetPascalText(raw, kUserName, kUserNameArea);
  r.CountersBefore = std::string(raw.substr(kCountersBefore, kCountersSize));
  r.CountersAfter = std::string(raw.substr(kCountersAfter, kCountersSize));
  r.Keeping = GetU8(raw, kKeeping) != 0;
  r.CallId = GetU64(raw, kCall);
  r.LogFrom = static_cast<std::int64_t>(GetU64(raw, kLogFrom));
  r.KeptNumber = GetU32(raw, kKeptNumber);
  return r;
}

std::string TransferJournalRecord::Encode() const {
  std::string raw(kSize, '\0');
  PutU32(raw, kNext, Next);
  PutU8(raw, kPending, Pending ? 1 : 0);
  PutU8(raw, kNaming, static_cast<std::uint8_t>(Named));
  PutPascalText(raw, kUserName, kUserNameArea, UserName);
  // Fixed makes the text exactly 10 bytes; any other length would shift every field behind it.
  raw.replace(kCountersBefore, kCountersSize, Fixed(CountersBefore, kCountersSize));
  raw.replace(kCountersAfter, kCountersSize, Fixed(CountersAfter, kCountersSize));
  PutU8(raw, kKeeping, Keeping ? 1 : 0);
  PutU64(raw, kCall, CallId);
  PutU64(raw, kLogFrom, static_cast<std::uint64_t>(LogFrom));
  PutU32(raw, kKeptNumber, KeptNumber);
  return raw;
}

}  // namespace kx
