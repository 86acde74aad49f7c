// The transfer log: crediting uploads and downloads in FILES.BBS, the
// caller's record and the system log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "door/session_context.h"
#include "hostdata/transfer_records.h"

namespace kx {

// A sent record that repeats the one before in all three counts once: the
// same file, size and rate.
using SentKey = std::tuple<std::string, std::int32_t, std::int16_t>;  // FilePath, FileSize, Cps

// Credits every record of the log and shows the report; then writes the
// caller's record back and deletes the log (neither under "/T").
void ProcessTransferLog(SessionContext& ctx);
void SplitPath(std::string& path, std::string& name);
// The upload's line in the FILES.BBS of its folder, the caller asked for a
// description when the log brings none; returns the name as listed.
std::string AddUploadEntry(SessionContext& ctx, const std::string& directory, const std::string& name,
                           std::string description);
std::string AskDescription(SessionContext& ctx, const std::string& padded_name);
void RaiseDownloadCounter(SessionContext& ctx, const std::string& files_bbs, const std::string& name);
std::int16_t CreditKb(std::int16_t counter, std::int32_t size);

}  // namespace kx
