// Little-endian field access at explicit offsets of a byte record.
// Records are std::string of bytes; a field is read or written where the
// layout puts it, never by laying a struct over the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

inline std::uint8_t GetU8(std::string_view rec, std::size_t off) {
  return static_cast<std::uint8_t>(rec[off]);
}

inline std::uint16_t GetU16(std::string_view rec, std::size_t off) {
  return static_cast<std::uint16_t>(GetU8(rec, off) | (GetU8(rec, off + 1) << 8));
}

inline std::int16_t GetS16(std::string_view rec, std::size_t off) {
  return static_cast<std::int16_t>(GetU16(rec, off));
}

inline std::int32_t GetS32(std::string_view rec, std::size_t off) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | GetU8(rec, off + static_cast<std::size_t>(i));
  return static_cast<std::int32_t>(v);
}

inline std::uint32_t GetU32(std::string_view rec, std::size_t off) { return static_cast<std::uint32_t>(GetS32(rec, off)); }

// Eight bytes, the low four first.
inline std::uint64_t GetU64(std::string_view rec, std::size_t off) {
  return (static_cast<std::uint64_t>(GetU32(rec, off + 4)) << 32) | GetU32(rec, off);
}

inline void PutU8(std::string& rec, std::size_t off, std::uint8_t v) {
  rec[off] = static_cast<char>(v);
}

inline void PutU16(std::string& rec, std::size_t off, std::uint16_t v) {
  PutU8(rec, off, static_cast<std::uint8_t>(v & 0xFF));
  PutU8(rec, off + 1, static_cast<std::uint8_t>(v >> 8));
}

inline void PutS16(std::string& rec, std::size_t off, std::int16_t v) {
  PutU16(rec, off, static_cast<std::uint16_t>(v));
}

inline void PutS32(std::string& rec, std::size_t off, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (std::size_t i = 0; i < 4; ++i) PutU8(rec, off + i, static_cast<std::uint8_t>((u >> (8 * i)) & 0xFF));
}

inline void PutU32(std::string& rec, std::size_t off, std::uint32_t v) { PutS32(rec, off, static_cast<std::int32_t>(v)); }

inline void PutU64(std::string& rec, std::size_t off, std::uint64_t v) {
  PutU32(rec, off, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  PutU32(rec, off + 4, static_cast<std::uint32_t>(v >> 32));
}

// A length-prefixed text field: the length byte at `off`, the characters
// after it. A length byte larger than the area means the whole area.
inline std::string GetPascalText(std::string_view rec, std::size_t off, std::size_t area) {
  std::size_t len = GetU8(rec, off);
  if (len > area) len = area;
  return std::string(rec.substr(off + 1, len));
}

// The whole character area of a length-prefixed field, whatever its length byte says.
inline std::string GetTextArea(std::string_view rec, std::size_t off, std::size_t area) {
  return std::string(rec.substr(off + 1, area));
}

inline void PutPascalText(std::string& rec, std::size_t off, std::size_t area, std::string_view text) {
  std::size_t len = text.size() < area ? text.size() : area;
  PutU8(rec, off, static_cast<std::uint8_t>(len));
  for (std::size_t i = 0; i < area; ++i) rec[off + 1 + i] = i < len ? text[i] : ' ';
}

// A text field ended by a byte 0: the characters before the first 0 (all
// of them when there is none), and the value written with zeros after it.
inline std::string GetZeroEndedText(std::string_view rec, std::size_t off, std::size_t area) {
  const std::string_view field = rec.substr(off, area);
  return std::string(field.substr(0, field.find('\0')));
}

inline void PutZeroEndedText(std::string& rec, std::size_t off, std::size_t area, std::string_view text) {
  for (std::size_t i = 0; i < area; ++i) rec[off + i] = i < text.size() ? text[i] : '\0';
}

// A fixed-width text field: the value padded with blanks on the right, or cut.
inline std::string Fixed(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

}  // namespace kx
