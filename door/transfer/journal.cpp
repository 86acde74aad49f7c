#include "door/transfer/journal.h"

namespace kx {

namespace {

std::string JournalPath(const SessionContext& ctx) { return ctx.SbbsDir + "KESTRIX.ICJ"; }

std::string Counters(const ExitInfoRecord& record) {
  return record.raw.substr(ExitInfoRecord::kUploads, TransferJournalRecord::kCountersSize);
}

}  // namespace

CreditJournal CreditJournal::Start(SessionContext& ctx) {
  TransferJournalRecord state;
  state.UserName = ctx.ExitInfo.UserName();
  // Written over in one write, never emptied first: a door killed here
  // leaves the journal it had or the new one.
  CreditJournal journal(DosFile(ctx.platform.paths, JournalPath(ctx), OpenMode::Random), state);
  journal.Done(0);
  return journal;
}

CreditJournal CreditJournal::Resume(SessionContext& ctx) {
  DosFile file(ctx.platform.paths, JournalPath(ctx), OpenMode::Random);
  TransferJournalRecord state = TransferJournalRecord::Decode(file.ReadAt(0, TransferJournalRecord::kSize));
  return CreditJournal(std::move(file), state);
}

void CreditJournal::RemoveLeftOver(SessionContext& ctx) {
  if (DosFileExists(ctx.platform.paths, JournalPath(ctx))) DeleteDosFile(ctx.platform.paths, JournalPath(ctx));
}

void CreditJournal::Pending(std::uint32_t index, const std::optional<ListPatch>& patch, const ExitInfoRecord& before,
                            const ExitInfoRecord& after) {
  state_.Next = index;
  state_.Pending = true;
  state_.Patch = patch;
  state_.CountersBefore = Counters(before);
  state_.CountersAfter = Counters(after);
  Write();
}

void CreditJournal::Done(std::uint32_t next) {
  state_.Next = next;
  state_.Pending = false;
  state_.Patch.reset();
  Write();
  file_.Sync();
}

void CreditJournal::Remove(SessionContext& ctx) {
  file_.Close();
  DeleteDosFile(ctx.platform.paths, JournalPath(ctx));
}

void CreditJournal::Write() { file_.RewriteAt(0, state_.Encode()); }

}  // namespace kx
