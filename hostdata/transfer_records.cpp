/*
 * Builds request records, and translates transfer log records to and from their fixed layout. A
 * request starts as blanks and a log record as zeros, so what no field covers keeps that filler.
 * Each text is cut or padded to its width, which leaves the record size unchanged.
 */
#include "hostdata/transfer_records.h"

#include "platform/bytes.h"

namespace kx {

std::string PathFileRecord::Encode(const std::string& name, const std::string& version_text) {
  std::string rec(kSize, ' ');
  PutU8(rec, kCode, 'U');
  rec.replace(kName, kNameSize, Fixed(name, kNameSize));
  // The fixed words take 28 of the 80 bytes, so a version text beyond 52 characters is cut.
  rec.replace(kComment, kCommentSize, Fixed("File transferred by Kestrix " + version_text, kCommentSize));
  return rec;
}

TransferLogRecord TransferLogRecord::Decode(std::string_view raw) {
  TransferLogRecord r;
  r.Direction = static_cast<char>(GetU8(raw, kDirection));
  // Kept as all 79 bytes, padding included, so a decoded path encodes to the same bytes again;
  // SentName stops at its first 0.
  r.FilePath = std::string(raw.substr(kFilePath, kFilePathSize));
  r.Result = static_cast<char>(GetU8(raw, kResult));
  r.Description = std::string(raw.substr(kDescription, kDescriptionSize));
  r.Cps = GetS16(raw, kCps);
  r.SentName = GetZeroEndedText(raw, kSentName, kSentNameSize);
  r.FileDate = GetU16(raw, kFileDate);
  r.FileSize = GetS32(raw, kFileSize);
  return r;
}

std::string TransferLogRecord::Encode() const {
  std::string raw(kSize, '\0');
  PutU8(raw, kDirection, static_cast<std::uint8_t>(Direction));
  // The path and the sent name as given; the bytes after them stay 0, so
  // each ends in a byte 0 whenever it is shorter than its field.
  PutZeroEndedText(raw, kFilePath, kFilePathSize, FilePath);
  PutZeroEndedText(raw, kSentName, kSentNameSize, SentName);
  PutU8(raw, kResult, static_cast<std::uint8_t>(Result));
  raw.replace(kDescription, kDescriptionSize, Fixed(Description, kDescriptionSize));
  PutS16(raw, kCps, Cps);
  PutU16(raw, kFileDate, FileDate);
  PutS32(raw, kFileSize, FileSize);
  return raw;
}

}  // namespace kx
