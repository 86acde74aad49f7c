// KESTRIX.ICJ, beside the transfer log: how far the crediting of the log has
// come, so that a call cut short at any moment can be finished exactly once
// by a later start-up. One record, always written whole in one write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hostdata/files_list.h"

namespace kx {

struct TransferJournalRecord {
  static constexpr std::size_t kSize = 160;
  static constexpr std::size_t kNext = 0;        // u32: every record before it is done
  static constexpr std::size_t kPending = 4;     // 1 while record kNext is being made
  static constexpr std::size_t kCallerGone = 5;  // 1 once only the lists are still changed
  static constexpr std::size_t kUserName = 6;    // length byte, 35 characters: whose credits
  static constexpr std::size_t kUserNameArea = 35;
  // The caller's five counters (the bytes of EXITINFO.BBS from its upload
  // count on) before and after the pending record's credit.
  static constexpr std::size_t kCountersBefore = 42;
  static constexpr std::size_t kCountersAfter = 52;
  static constexpr std::size_t kCountersSize = 10;
  // The pending record's change of its list, when it has one.
  static constexpr std::size_t kHasPatch = 62;
  static constexpr std::size_t kPatchFromLow = 64;  // u32 and u32: the list offset
  static constexpr std::size_t kPatchFromHigh = 68;
  static constexpr std::size_t kPatchToLow = 72;
  static constexpr std::size_t kPatchToHigh = 76;
  static constexpr std::size_t kPatchLength = 80;  // u16
  static constexpr std::size_t kPatchBytes = 82;
  static constexpr std::size_t kPatchArea = 78;

  std::uint32_t Next = 0;
  bool Pending = false;
  bool CallerGone = false;
  std::string UserName;  // empty: not known
  std::string CountersBefore = std::string(kCountersSize, '\0');
  std::string CountersAfter = std::string(kCountersSize, '\0');
  std::optional<ListPatch> Patch;  // one of more than kPatchArea bytes is never kept

  // A record of fewer than kSize bytes reads as a new journal.
  static TransferJournalRecord Decode(std::string_view raw);
  std::string Encode() const;
};
static_assert(TransferJournalRecord::kPatchBytes + TransferJournalRecord::kPatchArea == TransferJournalRecord::kSize);
static_assert(TransferJournalRecord::kCountersAfter + TransferJournalRecord::kCountersSize <=
              TransferJournalRecord::kHasPatch);

}  // namespace kx
