/*
 * Turns journal records into bytes and back, and replays a whole journal into its current state.
 * Encoding and decoding share one layout: a header, a fixed part whose size depends on the kind,
 * then the node's name and the old bytes where the kind has them. Replay starts at offset 0 and
 * moves from each record's end to the next, stopping at the first one that is not whole.
 */
#include "platform/list_journal.h"

#include "platform/bytes.h"

namespace kx {

namespace {

constexpr char kMagicText[] = "KXLJ";

// Hashes both parts as one run of bytes, so they need not be joined first.
std::uint32_t Check(std::string_view head, std::string_view body) {
  std::uint32_t h = 2166136261u;
  for (std::string_view part : {head, body})
    for (char c : part) {
      // Without the cast, a byte from 0x80 up could be sign-extended and change the upper bits
      // too.
      h ^= static_cast<unsigned char>(c);
      h *= 16777619u;
    }
  return h;
}

std::size_t FixedSize(ListJournalRecord::Kind kind) {
  switch (kind) {
    case ListJournalRecord::kBegin: return ListJournalRecord::kBeginSize;
    case ListJournalRecord::kCommit: return ListJournalRecord::kCommitSize;
    case ListJournalRecord::kClear: return ListJournalRecord::kClearSize;
  }
  return 0;
}

}  // namespace

std::uint64_t ListBytesHash(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::string ListJournalRecord::Encode() const {
  // The fixed part is laid out first; a commit for a 5-byte node name has a body of 16 + 5 = 21
  // bytes and takes 37 with its header.
  std::string body(FixedSize(kind), '\0');
  PutU64(body, kCall, by.id.call);
  PutU32(body, kIndex, by.id.index);
  if (kind != kClear) PutU16(body, kNodeLength, static_cast<std::uint16_t>(by.node.size()));
  if (kind == kBegin) {
    PutU64(body, kFrom, static_cast<std::uint64_t>(from));
    PutU64(body, kSizeBefore, static_cast<std::uint64_t>(size_before));
    PutU32(body, kOldLength, static_cast<std::uint32_t>(old_bytes.size()));
    PutU32(body, kNewLength, new_length);
    PutU64(body, kNewHash, new_hash);
  }
  if (kind != kClear) body += by.node;
  if (kind == kBegin) body += old_bytes;

  std::string head(kHeaderSize, '\0');
  head.replace(kMagic, 4, kMagicText);
  PutU8(head, kKind, kind);
  PutU32(head, kBodySize, static_cast<std::uint32_t>(body.size()));
  // Comes last, since the sum covers the kind and body size already put in the header, but not
  // itself.
  PutU32(head, kCheck, Check(std::string_view(head).substr(0, kCheck), body));
  return head + body;
}

std::optional<ListJournalRecord> ListJournalRecord::DecodeAt(std::string_view raw, std::size_t at,
                                                              std::size_t& next) {
  // Testing `at` first keeps the subtraction from wrapping below zero.
  if (raw.size() < at || raw.size() - at < kHeaderSize) return std::nullopt;
  const std::string_view head = raw.substr(at, kHeaderSize);
  if (head.substr(kMagic, 4) != kMagicText) return std::nullopt;
  const std::size_t body_size = GetU32(head, kBodySize);
  if (raw.size() - at - kHeaderSize < body_size) return std::nullopt;
  const std::string_view body = raw.substr(at + kHeaderSize, body_size);
  if (Check(head.substr(0, kCheck), body) != GetU32(head, kCheck)) return std::nullopt;

  ListJournalRecord r;
  const std::uint8_t kind = GetU8(head, kKind);
  // Checked before the cast, so FixedSize only meets kinds it knows.
  if (kind != kBegin && kind != kCommit && kind != kClear) return std::nullopt;
  r.kind = static_cast<Kind>(kind);
  const std::size_t fixed = FixedSize(r.kind);
  if (body.size() < fixed) return std::nullopt;
  r.by.id.call = GetU64(body, kCall);
  r.by.id.index = GetU32(body, kIndex);
  std::size_t tail = fixed;
  if (r.kind != kClear) {
    const std::size_t node_length = GetU16(body, kNodeLength);
    if (body.size() - tail < node_length) return std::nullopt;
    r.by.node = std::string(body.substr(tail, node_length));
    tail += node_length;
  }
  if (r.kind == kBegin) {
    r.from = static_cast<std::int64_t>(GetU64(body, kFrom));
    r.size_before = static_cast<std::int64_t>(GetU64(body, kSizeBefore));
    const std::size_t old_length = GetU32(body, kOldLength);
    if (body.size() - tail < old_length) return std::nullopt;
    r.old_bytes = std::string(body.substr(tail, old_length));
    tail += old_length;
    r.new_length = GetU32(body, kNewLength);
    r.new_hash = GetU64(body, kNewHash);
  }
  // The lengths must account for the whole body; `next` is set only once everything has passed.
  if (tail != body.size()) return std::nullopt;
  next = at + kHeaderSize + body_size;
  return r;
}

ListJournalState ReadListJournal(std::string_view raw) {
  ListJournalState state;
  for (std::size_t next = 0;;) {
    std::optional<ListJournalRecord> r = ListJournalRecord::DecodeAt(raw, state.end, next);
    if (!r) break;
    state.end = next;
    switch (r->kind) {
      case ListJournalRecord::kBegin:
        // A later begin takes the place of one still open.
        state.unfinished = std::move(*r);
        break;
      case ListJournalRecord::kCommit:
        // A change of no node is closed here without an entry in the table.
        if (!r->by.node.empty()) state.last[r->by.node] = r->by.id;
        state.unfinished.reset();
        break;
      // The table is left alone, so the node's earlier commit still counts as its last.
      case ListJournalRecord::kClear:
        state.unfinished.reset();
        break;
    }
  }
  return state;
}

}  // namespace kx
