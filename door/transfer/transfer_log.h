// The transfer log: crediting uploads and downloads in FILES.BBS, the
// caller's record and the system log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "door/session_context.h"
#include "door/transfer/journal.h"
#include "hostdata/files_list.h"
#include "platform/list_journal.h"
#include "hostdata/transfer_records.h"

namespace kx {

// A sent record that repeats the one before in all three counts once: the
// same file, size and rate.
using SentKey = std::tuple<std::string, std::int32_t, std::int16_t>;  // FilePath, FileSize, Cps

// Credits every record of the log and shows the report. Each record's list,
// system log entry and caller's record are written before the next record,
// with the journal beside the log; at the end the caller's record is written
// once more and the log and its journal deleted (neither under "/T").
void ProcessTransferLog(SessionContext& ctx);
// Before the transfer program runs: a new journal, naming the caller, so a
// log that a killed door never read can be finished by a later start-up.
void BeginCreditJournal(SessionContext& ctx);
// At start-up: a transfer log left by a call cut short (a killed door, a
// failed write) is finished: the list side of every record not yet made is
// made once, each credit its caller could not be given is named in
// SYSTEM.LOG once, and the log is kept under a name of its own. A log with
// no whole record goes, with its journal, without a word.
void FinishCutShortLog(SessionContext& ctx);

void SplitPath(std::string& path, std::string& name);

// The upload's line in the FILES.BBS of its folder, the caller asked for a
// description when the log brings none; returns the name as listed. Each
// list change is `by`'s: none when the list's journal shows it made.
std::string AddUploadEntry(SessionContext& ctx, const std::string& directory, const std::string& name,
                           std::string description, const ListChanger& by = {});
std::string AskDescription(SessionContext& ctx, const std::string& padded_name);
void RaiseDownloadCounter(SessionContext& ctx, const std::string& files_bbs, const std::string& name,
                          const ListChanger& by = {});
std::int16_t CreditKb(std::int16_t counter, std::int32_t size);

}  // namespace kx
