/*
 * Decodes and encodes single fields inside raw record images. The accessors work on the raw bytes
 * at each call and cache nothing, so a counter that was set shows in the next read and goes out
 * when the raw bytes are written. The builders start from a zero-filled record and fill in only
 * the fields they are given.
 */
#include "hostdata/records.h"

#include <algorithm>

#include "platform/bytes.h"

namespace kx {

// Read as a signed word, a speed of 38400 would come out as -27136.
std::uint16_t ExitInfoRecord::Speed() const { return GetU16(raw, kSpeed); }
std::string ExitInfoRecord::UserName() const { return GetPascalText(raw, kUserName, kUserNameArea); }
std::string ExitInfoRecord::UserNameArea() const { return GetTextArea(raw, kUserName, kUserNameArea); }
std::string ExitInfoRecord::Location() const { return GetPascalText(raw, kLocation, kLocationArea); }
std::uint8_t ExitInfoRecord::Attribute() const { return GetU8(raw, kAttribute); }
std::array<std::uint8_t, 4> ExitInfoRecord::Flags() const {
  return {GetU8(raw, kFlags), GetU8(raw, kFlags + 1), GetU8(raw, kFlags + 2), GetU8(raw, kFlags + 3)};
}
std::uint16_t ExitInfoRecord::Security() const { return GetU16(raw, kSecurity); }
std::uint8_t ExitInfoRecord::AccessByte() const { return GetU8(raw, kAccessByte); }
std::int16_t ExitInfoRecord::DownloadLimitKb() const { return GetS16(raw, kDownloadLimitKb); }
// The caller picks the counter by its offset, such as kUploads (377) or kTodayDownloadKb (385).
// Nothing here checks that the offset is one of the counters, and the value is a signed word, so
// sums have to be brought into -32768 to 32767 before SetCounter.
std::int16_t ExitInfoRecord::Counter(std::size_t offset) const { return GetS16(raw, offset); }
void ExitInfoRecord::SetCounter(std::size_t offset, std::int16_t value) { PutS16(raw, offset, value); }

std::string FileAreaRecord::Name() const { return GetPascalText(raw, kName, kNameArea); }
std::string FileAreaRecord::Path() const { return GetPascalText(raw, kPath, kPathArea); }
// The length byte as stored, not limited to the 79 characters of the area, so a caller can tell
// when it claims more.
std::uint8_t FileAreaRecord::PathLength() const { return GetU8(raw, kPath); }
std::string FileAreaRecord::PathArea() const { return GetTextArea(raw, kPath, kPathArea); }
std::uint16_t FileAreaRecord::Security() const { return GetU16(raw, kSecurity); }
std::array<std::uint8_t, 4> FileAreaRecord::Flags() const {
  return {GetU8(raw, kFlags), GetU8(raw, kFlags + 1), GetU8(raw, kFlags + 2), GetU8(raw, kFlags + 3)};
}
std::uint8_t FileAreaRecord::AccessByte() const { return GetU8(raw, kAccessByte); }

std::string ConfigRecord::Encode(std::int16_t port, std::string_view text_dir, std::size_t size) {
  // The buffer always reaches the folder's end, whatever size is asked for: a folder of 10
  // characters with size 100 gives 423 + 10 = 433 bytes. The writes below rely on this.
  std::string raw(std::max(size, kTextDir + text_dir.size()), '\0');
  PutS16(raw, kPort, port);
  // One byte holds the length, so the folder may have at most 255 characters.
  PutU8(raw, kTextDirLength, static_cast<std::uint8_t>(text_dir.size()));
  // As many bytes are replaced as are put in, so the record keeps its size.
  raw.replace(kTextDir, text_dir.size(), text_dir);
  return raw;
}

ExitInfoRecord MakeExitInfo(std::uint16_t speed, std::string_view user_name, std::string_view location,
                            bool ansi, std::array<std::uint8_t, 4> flags, std::uint16_t security,
                            std::uint8_t access_byte, std::int16_t download_limit_kb) {
  ExitInfoRecord r;
  PutU16(r.raw, ExitInfoRecord::kSpeed, speed);
  PutPascalText(r.raw, ExitInfoRecord::kUserName, ExitInfoRecord::kUserNameArea, user_name);
  PutPascalText(r.raw, ExitInfoRecord::kLocation, ExitInfoRecord::kLocationArea, location);
  // ANSI is bit 3 of the attribute byte, value 8; the other bits stay clear.
  PutU8(r.raw, ExitInfoRecord::kAttribute, ansi ? 8 : 0);
  for (std::size_t i = 0; i < 4; ++i) PutU8(r.raw, ExitInfoRecord::kFlags + i, flags[i]);
  PutU16(r.raw, ExitInfoRecord::kSecurity, security);
  PutU8(r.raw, ExitInfoRecord::kAccessByte, access_byte);
  PutS16(r.raw, ExitInfoRecord::kDownloadLimitKb, download_limit_kb);
  return r;
}

FileAreaRecord MakeFileArea(std::string_view name, std::string_view path, std::uint16_t security,
                            std::array<std::uint8_t, 4> flags, std::uint8_t access_byte) {
  // Bytes between the fields, such as 147 to 153 after the flags, stay zero.
  FileAreaRecord r;
  PutPascalText(r.raw, FileAreaRecord::kName, FileAreaRecord::kNameArea, name);
  PutPascalText(r.raw, FileAreaRecord::kPath, FileAreaRecord::kPathArea, path);
  PutU16(r.raw, FileAreaRecord::kSecurity, security);
  for (std::size_t i = 0; i < 4; ++i) PutU8(r.raw, FileAreaRecord::kFlags + i, flags[i]);
  PutU8(r.raw, FileAreaRecord::kAccessByte, access_byte);
  return r;
}

}  // namespace kx
