#include "door/transfer/journal.h"

#include <random>

namespace kx {

namespace {

std::string JournalPath(const SessionContext& ctx) { return ctx.SbbsDir + "KESTRIX.ICJ"; }

std::string Counters(const ExitInfoRecord& record) {
  return record.raw.substr(ExitInfoRecord::kUploads, TransferJournalRecord::kCountersSize);
}

// Unique over every call of a node, so no change of this call is ever taken
// for one of an earlier call's.
std::uint64_t NewCallId(SessionContext& ctx) {
  const auto now = static_cast<std::uint64_t>(ctx.platform.clock.MonotonicMs());
  try {
    std::random_device random;
    const std::uint64_t id = ((std::uint64_t{random()} << 32) | random()) ^ now;
    return id != 0 ? id : 1;
  } catch (const std::exception&) {
    // No source of randomness: the moment will do, as calls of one node
    // never start in the same millisecond.
    return now + 1;
  }
}

}  // namespace

CreditJournal::CreditJournal(const SessionContext& ctx, DosFile file, TransferJournalRecord state)
    : file_(std::move(file)), state_(std::move(state)) {
  const std::string& host = file_.HostPath();
  const std::string folder = host.substr(0, host.find_last_of('/') + 1);
  node_ = RealPath(ctx.platform.paths.Files(), folder.empty() ? "." : folder).value_or(folder);
}

CreditJournal CreditJournal::Start(SessionContext& ctx) {
  TransferJournalRecord state;
  state.UserName = ctx.ExitInfo.UserName();
  state.CallId = NewCallId(ctx);
  // Written over in one write, never emptied first: a door killed here
  // leaves the journal it had or the new one.
  CreditJournal journal(ctx, DosFile(ctx.platform.paths, JournalPath(ctx), OpenMode::Random), state);
  journal.Done(0);
  return journal;
}

CreditJournal CreditJournal::Resume(SessionContext& ctx) {
  DosFile file(ctx.platform.paths, JournalPath(ctx), OpenMode::Random);
  TransferJournalRecord state = TransferJournalRecord::Decode(file.ReadAt(0, TransferJournalRecord::kSize));
  // A journal never written (or none at all): its changes still need an id
  // no earlier call of the node had.
  if (state.CallId == 0) state.CallId = NewCallId(ctx);
  return CreditJournal(ctx, std::move(file), state);
}

bool CreditJournal::Exists(const SessionContext& ctx) { return DosFileExists(ctx.platform.paths, JournalPath(ctx)); }

void CreditJournal::Pending(std::uint32_t index, const ExitInfoRecord& before, const ExitInfoRecord& after,
                            Naming named, std::int64_t log_size) {
  state_.Next = index;
  state_.Pending = true;
  state_.Named = named;
  state_.CountersBefore = Counters(before);
  state_.CountersAfter = Counters(after);
  state_.LogFrom = log_size;
  Write();
}

void CreditJournal::Done(std::uint32_t next) {
  state_.Next = next;
  state_.Pending = false;
  state_.Named = Naming::Undecided;
  Write();
}

void CreditJournal::Keeping(std::uint32_t number, std::int64_t log_size) {
  state_.Keeping = true;
  state_.KeptNumber = number;
  state_.LogFrom = log_size;
  Write();
}

void CreditJournal::Remove(SessionContext& ctx) {
  file_.Close();
  DeleteDosFile(ctx.platform.paths, JournalPath(ctx));
}

void CreditJournal::Write() { file_.RewriteAt(0, state_.Encode()); }

}  // namespace kx
