// KESTRIX.ICJ, beside the transfer log: how far the crediting of the log has
// come, so that a call cut short at any moment can be finished exactly once
// by a later start-up. One record, always written whole in one write.
//
// The list side of record k is the change (CallId, k) of its list; whether
// it was made its list's journal tells (platform/list_journal.h). A line a
// start-up writes to SYSTEM.LOG for a record, and the one saying where the
// log is kept, are noted first with the size SYSTEM.LOG had then, so a later
// start-up looks for the line from there on before writing it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

struct TransferJournalRecord {
  // How the credit of the pending record is named in SYSTEM.LOG.
  enum class Naming : std::uint8_t {
    Undecided = 0,  // the call's: its caller's record tells whether the credit was given
    None = 1,       // given: nothing to name
    NotCredited = 2,
    Perhaps = 3,  // "may not have been credited": the caller's record no longer told
  };

  static constexpr std::size_t kSize = 96;
  static constexpr std::size_t kNext = 0;     // u32: every record before it is done
  static constexpr std::size_t kPending = 4;  // 1 while record kNext is being made
  static constexpr std::size_t kNaming = 5;   // u8, a Naming
  static constexpr std::size_t kUserName = 6;  // length byte, 35 characters: whose credits
  static constexpr std::size_t kUserNameArea = 35;
  // The caller's five counters (the bytes of EXITINFO.BBS from its upload
  // count on) before and after the pending record's credit.
  static constexpr std::size_t kCountersBefore = 42;
  static constexpr std::size_t kCountersAfter = 52;
  static constexpr std::size_t kCountersSize = 10;
  static constexpr std::size_t kKeeping = 62;  // 1 once the log is being kept under kKeptNumber
  static constexpr std::size_t kCall = 64;  // u64: the call's random id
  // u64: the size of SYSTEM.LOG before the noted line.
  static constexpr std::size_t kLogFrom = 72;
  static constexpr std::size_t kKeptNumber = 80;  // u32: the kept log's name, counted from KESTRIX.IC0

  std::uint32_t Next = 0;
  bool Pending = false;
  Naming Named = Naming::Undecided;
  std::string UserName;  // empty: not known
  std::string CountersBefore = std::string(kCountersSize, '\0');
  std::string CountersAfter = std::string(kCountersSize, '\0');
  bool Keeping = false;
  std::uint64_t CallId = 0;
  std::int64_t LogFrom = 0;
  std::uint32_t KeptNumber = 0;

  // A record of fewer than kSize bytes reads as a new journal.
  static TransferJournalRecord Decode(std::string_view raw);
  std::string Encode() const;
};
static_assert(TransferJournalRecord::kUserName + 1 + TransferJournalRecord::kUserNameArea ==
              TransferJournalRecord::kCountersBefore);
static_assert(TransferJournalRecord::kCountersAfter + TransferJournalRecord::kCountersSize <=
              TransferJournalRecord::kKeeping);
static_assert(TransferJournalRecord::kKeptNumber + 4 <= TransferJournalRecord::kSize);

}  // namespace kx
