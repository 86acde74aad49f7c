// KESTRIX.STA in a node's folder: what the call on the node is doing, for
// the sysop's table of who is on (kestrix-node --list). The door writes it
// at every change of the call's state, the transfer program a few times a
// second while it transfers; one record, written whole in place, unsynced.
// A reader trusts it only while the node's lock is held: a record that a
// door which is gone left behind tells nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace kx {

enum class CallState : std::uint8_t {
  StartUp = 0,
  Menu = 1,
  Help = 2,
  Requests = 3,
  Transfer = 4,
  Description = 5,
  Summary = 6,
  Ending = 7,
};

struct NodeStatusRecord {
  static constexpr const char* kFileName = "KESTRIX.STA";
  static constexpr std::size_t kSize = 256;
  // The process is the node lock's holder, never told here.
  static constexpr std::size_t kSince = 4;      // the call's start: u16 year, month, day, hour, minute, second
  static constexpr std::size_t kState = 11;     // CallState
  static constexpr std::size_t kDirection = 12;  // 'S' sending to the caller, 'R' receiving, 0: none
  static constexpr std::size_t kCaller = 13;    // length byte, 35 characters, as EXITINFO.BBS has it
  static constexpr std::size_t kCallerArea = 35;
  static constexpr std::size_t kPlace = 49;     // length byte, 25 characters
  static constexpr std::size_t kPlaceArea = 25;
  static constexpr std::size_t kFile = 75;      // length byte, 79 characters: the file being transferred
  static constexpr std::size_t kFileArea = 79;
  static constexpr std::size_t kBytes = 155;  // s64: its bytes so far
  static constexpr std::size_t kTotal = 163;  // s64: its size; -1 when unknown
  static constexpr std::size_t kRate = 171;   // u32: bytes per second

  LocalTime Since;
  CallState State = CallState::StartUp;
  char Direction = 0;
  std::string Caller;
  std::string Place;
  std::string File;
  std::int64_t Bytes = 0;
  std::int64_t Total = -1;  // -1: not known
  std::uint32_t Rate = 0;

  // Fewer than kSize bytes read as a new record.
  static NodeStatusRecord Decode(std::string_view raw);
  std::string Encode() const;
};
static_assert(NodeStatusRecord::kRate + 4 <= NodeStatusRecord::kSize);
static_assert(NodeStatusRecord::kFile + 1 + NodeStatusRecord::kFileArea == NodeStatusRecord::kBytes);

// "menu", "transfer", ...: what the table says the call is doing.
std::string_view CallStateName(CallState state);

}  // namespace kx
