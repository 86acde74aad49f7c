#include "hostdata/transfer_journal.h"

#include "platform/bytes.h"

namespace kx {

namespace {

std::int64_t GetOffset(std::string_view raw, std::size_t low, std::size_t high) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(GetU32(raw, high)) << 32) | GetU32(raw, low));
}

void PutOffset(std::string& raw, std::size_t low, std::size_t high, std::int64_t value) {
  const auto v = static_cast<std::uint64_t>(value);
  PutS32(raw, low, static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xFFFFFFFFu)));
  PutS32(raw, high, static_cast<std::int32_t>(static_cast<std::uint32_t>(v >> 32)));
}

}  // namespace

TransferJournalRecord TransferJournalRecord::Decode(std::string_view raw) {
  TransferJournalRecord r;
  if (raw.size() < kSize) return r;
  r.Next = GetU32(raw, kNext);
  r.Pending = GetU8(raw, kPending) != 0;
  r.CallerGone = GetU8(raw, kCallerGone) != 0;
  r.UserName = GetPascalText(raw, kUserName, kUserNameArea);
  r.CountersBefore = std::string(raw.substr(kCountersBefore, kCountersSize));
  r.CountersAfter = std::string(raw.substr(kCountersAfter, kCountersSize));
  const std::size_t length = GetU16(raw, kPatchLength);
  if (GetU8(raw, kHasPatch) != 0 && length <= kPatchArea)
    r.Patch = ListPatch{GetOffset(raw, kPatchFromLow, kPatchFromHigh), GetOffset(raw, kPatchToLow, kPatchToHigh),
                        std::string(raw.substr(kPatchBytes, length))};
  return r;
}

std::string TransferJournalRecord::Encode() const {
  std::string raw(kSize, '\0');
  PutS32(raw, kNext, static_cast<std::int32_t>(Next));
  PutU8(raw, kPending, Pending ? 1 : 0);
  PutU8(raw, kCallerGone, CallerGone ? 1 : 0);
  PutPascalText(raw, kUserName, kUserNameArea, UserName);
  raw.replace(kCountersBefore, kCountersSize, Fixed(CountersBefore, kCountersSize));
  raw.replace(kCountersAfter, kCountersSize, Fixed(CountersAfter, kCountersSize));
  if (Patch && Patch->bytes.size() <= kPatchArea) {
    PutU8(raw, kHasPatch, 1);
    PutOffset(raw, kPatchFromLow, kPatchFromHigh, Patch->from);
    PutOffset(raw, kPatchToLow, kPatchToHigh, Patch->to);
    PutU16(raw, kPatchLength, static_cast<std::uint16_t>(Patch->bytes.size()));
    raw.replace(kPatchBytes, Patch->bytes.size(), Patch->bytes);
  }
  return raw;
}

}  // namespace kx
