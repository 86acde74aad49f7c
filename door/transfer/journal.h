// The journal of the crediting of a transfer log, KESTRIX.ICJ beside it: the
// call writes it before every change of a record and after the record's
// last, so that a later start-up can finish a log that a killed door, a
// full disk or a failed write left, making every change exactly once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "door/session_context.h"
#include "hostdata/files_list.h"
#include "hostdata/transfer_journal.h"
#include "platform/files.h"

namespace kx {

class CreditJournal {
 public:
  // A new journal for this call's caller: nothing of the log done yet.
  static CreditJournal Start(SessionContext& ctx);
  // The journal an earlier call left beside its log; a new one that names no
  // caller when there is none.
  static CreditJournal Resume(SessionContext& ctx);
  // Removes a journal that has no log any more.
  static void RemoveLeftOver(SessionContext& ctx);

  const TransferJournalRecord& State() const { return state_; }

  // Record `index` is about to be made: its change of its list, if any, and
  // the caller's record before and after its credit.
  void Pending(std::uint32_t index, const std::optional<ListPatch>& patch, const ExitInfoRecord& before,
               const ExitInfoRecord& after);
  // From now on the records' credits cannot reach their caller.
  void CallerGone() { state_.CallerGone = true; }
  // Every record before `next` is done; flushed to the disk.
  void Done(std::uint32_t next);
  // The log is gone: so is its journal.
  void Remove(SessionContext& ctx);

 private:
  explicit CreditJournal(DosFile file, TransferJournalRecord state) : file_(std::move(file)), state_(state) {}
  void Write();

  DosFile file_;
  TransferJournalRecord state_;
};

}  // namespace kx
