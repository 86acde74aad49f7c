// The journal of the crediting of a transfer log, KESTRIX.ICJ beside it: the
// call writes it before every record and after it, so that a later start-up
// can finish a log that a killed door, a full disk or a failed write left,
// making every change exactly once and naming every credit once.
#pragma once

#include <cstdint>
#include <string>

#include "door/session_context.h"
#include "hostdata/transfer_journal.h"
#include "platform/files.h"
#include "platform/list_journal.h"

namespace kx {

class CreditJournal {
 public:
  using Naming = TransferJournalRecord::Naming;

  // A new journal for this call's caller, with a new call id: nothing of the
  // log done yet.
  static CreditJournal Start(SessionContext& ctx);
  // The journal an earlier call left beside its log; a new one that names no
  // caller when there is none.
  static CreditJournal Resume(SessionContext& ctx);
  static bool Exists(const SessionContext& ctx);

  const TransferJournalRecord& State() const { return state_; }
  // Record `index`'s change of its list, as this node's: its lists' journals
  // tell whether it was made.
  ListChanger Changer(std::uint32_t index) const { return {node_, {state_.CallId, index}}; }

  // Record `index` is about to be made: the caller's record before and after
  // its credit, and how a start-up names it, with SYSTEM.LOG's size
  // `log_size` now.
  void Pending(std::uint32_t index, const ExitInfoRecord& before, const ExitInfoRecord& after, Naming named,
               std::int64_t log_size);
  // Every record before `next` is done.
  void Done(std::uint32_t next);
  // The log is about to be kept under name `number`, said in SYSTEM.LOG
  // after `log_size`.
  void Keeping(std::uint32_t number, std::int64_t log_size);
  // The log is gone: so is its journal.
  void Remove(SessionContext& ctx);

 private:
  CreditJournal(const SessionContext& ctx, DosFile file, TransferJournalRecord state);
  void Write();

  DosFile file_;
  TransferJournalRecord state_;
  std::string node_;  // the real path of the node's folder
};

}  // namespace kx
