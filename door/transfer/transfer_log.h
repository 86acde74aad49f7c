// The transfer log: crediting uploads and downloads in FILES.BBS, the
// caller's record and the system log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "door/session/session_context.h"

namespace kx {

struct TransferLogRecord {
  static constexpr std::size_t kSize = 256;
  static constexpr std::size_t kDirection = 8;
  static constexpr std::size_t kFilePath = 9;
  static constexpr std::size_t kFilePathSize = 79;
  static constexpr std::size_t kResult = 88;
  static constexpr std::size_t kDescription = 89;
  static constexpr std::size_t kDescriptionSize = 80;
  static constexpr std::size_t kCps = 169;
  static constexpr std::size_t kFileDate = 241;
  static constexpr std::size_t kFileSize = 245;

  char Direction = 0;
  std::string FilePath;  // 79 bytes as stored
  char Result = ' ';
  std::string Description;  // 80 bytes
  std::int16_t Cps = 0;
  std::uint16_t FileDate = 0;
  std::int32_t FileSize = 0;

  static TransferLogRecord Decode(std::string_view raw);
  // Every byte the door does not read is 0.
  std::string Encode() const;
};

using SentKey = std::pair<std::int32_t, std::int16_t>;  // FileSize, Cps

void ProcessTransferLog(SessionContext& ctx);
void SplitPath(std::string& path, std::string& name);
void AddUploadEntry(SessionContext& ctx, const std::string& directory, std::string& name, std::string& description);
std::string AskDescription(SessionContext& ctx, const std::string& padded_name);
void RaiseDownloadCounter(SessionContext& ctx, const std::string& files_bbs, const std::string& name);
std::int16_t CreditKb(std::int16_t counter, std::int32_t size);

}  // namespace kx
