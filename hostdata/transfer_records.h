// The records the door and its transfer program exchange: the request
// list KESTRIX.PTH and the transfer log KESTRIX.ICL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// One request of KESTRIX.PTH: blank-padded text fields, none NUL-ended.
struct PathFileRecord {
  static constexpr std::size_t kSize = 248;
  static constexpr std::size_t kCode = 0;       // "U"
  static constexpr std::size_t kName = 8;       // the normalised name
  static constexpr std::size_t kNameSize = 80;
  static constexpr std::size_t kComment = 168;  // "File transferred by Kestrix " and the version
  static constexpr std::size_t kCommentSize = 80;
  static std::string Encode(const std::string& name, const std::string& version_text);
};
static_assert(PathFileRecord::kSize == 248);
static_assert(PathFileRecord::kComment + PathFileRecord::kCommentSize == PathFileRecord::kSize);

// One record of KESTRIX.ICL: one file sent to or received from the caller.
struct TransferLogRecord {
  static constexpr std::size_t kSize = 256;
  static constexpr std::size_t kDirection = 8;
  static constexpr std::size_t kFilePath = 9;
  static constexpr std::size_t kFilePathSize = 79;
  static constexpr std::size_t kResult = 88;
  static constexpr std::size_t kDescription = 89;
  static constexpr std::size_t kDescriptionSize = 80;
  static constexpr std::size_t kCps = 169;
  // Ours, in bytes the log's own readers pass over: an upload's name as the
  // caller's program sent it, ended by a byte 0 when shorter than its field.
  static constexpr std::size_t kSentName = 171;
  static constexpr std::size_t kSentNameSize = 70;
  static constexpr std::size_t kFileDate = 241;
  static constexpr std::size_t kFileSize = 245;

  // Directions: a file the caller sent (received here) or was sent.
  static constexpr char kReceived = 'R';
  static constexpr char kSent = 'S';
  // Results: a blank for a transfer that completed; any other byte is one
  // that did not.
  static constexpr char kCompleted = ' ';
  static constexpr char kAborted = 'A';
  static constexpr char kDuplicate = 'D';
  static constexpr char kNotSent = 'N';
  static constexpr char kRefused = 'R';  // an upload the transfer program would not take

  char Direction = 0;
  std::string FilePath;  // 79 bytes as stored
  char Result = kCompleted;
  std::string Description;  // 80 bytes
  std::int16_t Cps = 0;
  std::string SentName;  // up to its first byte 0
  std::uint16_t FileDate = 0;
  std::int32_t FileSize = 0;

  static TransferLogRecord Decode(std::string_view raw);
  // Every byte the door does not read is 0.
  std::string Encode() const;
};
static_assert(TransferLogRecord::kSize == 256);
static_assert(TransferLogRecord::kFileSize + 4 <= TransferLogRecord::kSize);
static_assert(TransferLogRecord::kSentName + TransferLogRecord::kSentNameSize == TransferLogRecord::kFileDate);

}  // namespace kx
