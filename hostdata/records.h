// The SuperBBS records the programs read and write, and their codecs.
//
// Each record keeps its raw bytes; the fields are read from and written to
// their offsets, so bytes the programs do not use go back exactly as read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// EXITINFO.BBS, record 1: the caller.
struct ExitInfoRecord {
  static constexpr std::size_t kSize = 644;
  static constexpr std::size_t kSpeed = 0;
  static constexpr std::size_t kUserName = 241;  // length byte, 35 characters
  static constexpr std::size_t kUserNameArea = 35;
  static constexpr std::size_t kLocation = 277;  // length byte, 25 characters
  static constexpr std::size_t kLocationArea = 25;
  static constexpr std::size_t kAttribute = 360;
  static constexpr std::size_t kFlags = 361;
  static constexpr std::size_t kSecurity = 373;
  static constexpr std::size_t kUploads = 377;
  static constexpr std::size_t kDownloads = 379;
  static constexpr std::size_t kUploadKb = 381;
  static constexpr std::size_t kDownloadKb = 383;
  static constexpr std::size_t kTodayDownloadKb = 385;
  static constexpr std::size_t kAccessByte = 393;
  static constexpr std::size_t kDownloadLimitKb = 451;

  std::string raw = std::string(kSize, '\0');

  // Connection speeds above 32767 are common: the word is unsigned.
  std::uint16_t Speed() const;
  std::string UserName() const;      // as many characters as the length byte gives
  std::string UserNameArea() const;  // all 35 positions
  std::string Location() const;
  std::uint8_t Attribute() const;
  std::array<std::uint8_t, 4> Flags() const;
  // The BBS keeps security levels unsigned; 65535 is the sysop's.
  std::uint16_t Security() const;
  std::uint8_t AccessByte() const;
  std::int16_t DownloadLimitKb() const;

  std::int16_t Counter(std::size_t offset) const;
  void SetCounter(std::size_t offset, std::int16_t value);
};
static_assert(ExitInfoRecord::kSize == 644);
static_assert(ExitInfoRecord::kDownloadLimitKb + 2 <= ExitInfoRecord::kSize);

// FLSEARCH.BBS: one record per file area.
struct FileAreaRecord {
  static constexpr std::size_t kSize = 253;
  static constexpr std::size_t kName = 0;  // length byte, 60 characters
  static constexpr std::size_t kNameArea = 60;
  static constexpr std::size_t kPath = 61;  // length byte, 79 characters
  static constexpr std::size_t kPathArea = 79;
  static constexpr std::size_t kSecurity = 141;
  static constexpr std::size_t kFlags = 143;
  static constexpr std::size_t kAccessByte = 154;

  std::string raw = std::string(kSize, '\0');

  std::string Name() const;
  std::string Path() const;
  std::uint8_t PathLength() const;
  std::string PathArea() const;  // all 79 characters
  std::uint16_t Security() const;
  std::array<std::uint8_t, 4> Flags() const;
  std::uint8_t AccessByte() const;
};
static_assert(FileAreaRecord::kSize == 253);
static_assert(FileAreaRecord::kAccessByte < FileAreaRecord::kSize);

// CONFIG.BBS: the settings of the whole BBS, of which the programs read two.
struct ConfigRecord {
  static constexpr std::size_t kPort = 0;            // signed word, ports counted from 1
  static constexpr std::size_t kTextDirLength = 422;  // length byte of the text-file folder
  static constexpr std::size_t kTextDir = 423;

  // `size` bytes (at least the folder's end), zeros but for the two fields.
  static std::string Encode(std::int16_t port, std::string_view text_dir, std::size_t size);
};
static_assert(ConfigRecord::kTextDir == ConfigRecord::kTextDirLength + 1);

// Builders for fixtures and the sample BBS: a record from its fields.
ExitInfoRecord MakeExitInfo(std::uint16_t speed, std::string_view user_name, std::string_view location,
                            bool ansi, std::array<std::uint8_t, 4> flags, std::uint16_t security,
                            std::uint8_t access_byte, std::int16_t download_limit_kb);
FileAreaRecord MakeFileArea(std::string_view name, std::string_view path, std::uint16_t security,
                            std::array<std::uint8_t, 4> flags = {0, 0, 0, 0}, std::uint8_t access_byte = 0);

}  // namespace kx
