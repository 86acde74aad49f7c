// The journal of a list every node changes, beside it under a host-only
// name ("FILES.BBS.kxj", no DOS 8.3 name, so the transfer program never
// serves or stores it): what each change replaces, written before the list
// changes, so that whoever takes the list's lock next can undo a change its
// maker never finished; and, for every node, the last change it finished,
// so a node's recovery can ask whether its change was made. Both reach the
// disk when the batch of changes ends (LockedList::Flush).
//
// The journal only grows by whole records, each checked by a sum: a record
// cut short by a full disk or a kill reads as the end of the journal. When
// it has grown past a limit, it is written again as its table alone, beside
// it, and renamed over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// A change of a list, told apart from every other change of the same node:
// the call that makes it (a random number) and its place in the call.
struct ListChangeId {
  std::uint64_t call = 0;
  std::uint32_t index = 0;
  friend bool operator==(const ListChangeId&, const ListChangeId&) = default;
};

// Whose change it is. A change of no node (an empty name) is undone when
// cut short like any other and is recorded for nobody.
struct ListChanger {
  std::string node;  // the real path of the node's folder
  ListChangeId id;
};

struct ListJournalRecord {
  enum Kind : std::uint8_t { kBegin = 1, kCommit = 2, kClear = 3 };

  // Every record: a header, then its body.
  static constexpr std::size_t kHeaderSize = 16;
  static constexpr std::size_t kMagic = 0;     // 4 bytes "KXLJ"
  static constexpr std::size_t kKind = 4;      // u8
  static constexpr std::size_t kBodySize = 8;  // u32
  static constexpr std::size_t kCheck = 12;    // u32: FNV-1a of the header before it and the body

  // A begun change (kBegin): the node and the change, where it goes, the
  // list's size before it, the bytes it replaces and what it writes; then the
  // node's name and the old bytes.
  static constexpr std::size_t kBeginSize = 48;
  // Of a committed change (kCommit): the node and the change; then the name.
  static constexpr std::size_t kCommitSize = 16;
  // A cleared change (kClear, undone or never made): its id.
  static constexpr std::size_t kClearSize = 12;

  static constexpr std::size_t kCall = 0;  // u64: the call
  static constexpr std::size_t kIndex = 8;  // u32
  static constexpr std::size_t kNodeLength = 12;  // u16, kBegin and kCommit
  static constexpr std::size_t kFrom = 16;  // u64: the offset of the change
  static constexpr std::size_t kSizeBefore = 24;  // u64: the list's size before it
  static constexpr std::size_t kOldLength = 32;  // u32: the bytes it replaces
  static constexpr std::size_t kNewLength = 36;  // u32: the bytes it writes
  static constexpr std::size_t kNewHash = 40;  // u64: FNV-1a of those

  Kind kind = kBegin;
  ListChanger by;
  std::int64_t from = 0;
  std::int64_t size_before = 0;
  std::string old_bytes;
  std::uint32_t new_length = 0;
  std::uint64_t new_hash = 0;

  std::string Encode() const;
  // The record at `at`, and where the next one starts; nothing when none
  // stands whole there.
  static std::optional<ListJournalRecord> DecodeAt(std::string_view raw, std::size_t at, std::size_t& next);
};
static_assert(ListJournalRecord::kNewHash + 8 == ListJournalRecord::kBeginSize);
static_assert(ListJournalRecord::kNodeLength + 2 <= ListJournalRecord::kCommitSize);
static_assert(ListJournalRecord::kIndex + 4 == ListJournalRecord::kClearSize);

// FNV-1a, 64 bits.
std::uint64_t ListBytesHash(std::string_view bytes);

// What a journal says.
struct ListJournalState {
  std::map<std::string, ListChangeId> last;   // by node: its last committed change
  std::optional<ListJournalRecord> unfinished;  // a begun change neither committed nor cleared
  std::size_t end = 0;                          // where its last whole record ends
};

ListJournalState ReadListJournal(std::string_view raw);

}  // namespace kx
