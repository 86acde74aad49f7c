// The FOSSIL driver: the caller's line.
//
// One call takes a request (function number, port, a byte or a buffer) and
// returns the driver's answer words, as the revision 5 interface does:
//   1Ch init       -> ax 1954h on success, bx high byte the revision
//   04h init port  -> ax 1954h on success
//   03h status     -> ax: bit 7 carrier detect, bit 14 output buffer empty
//   05h deinit, 0Ah purge input, 0Bh transmit without waiting (byte)
//   02h receive    -> the next received byte, taken (FFFFh when none waits:
//                     this driver never blocks for it)
//   0Ch read-ahead -> FFFFh when nothing waits, else the byte
//   (a byte that arrives while the door works is seen after its next wait)
//   13h write the byte to the local screen through the driver's ANSI output
//   19h write block (buffer) -> ax the number of bytes accepted
//
// Beside the requests the driver offers one wait, so that key and retry loops
// sleep between their passes instead of spinning.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

namespace fossil {
constexpr std::uint8_t kReceive = 0x02;
constexpr std::uint8_t kStatus = 0x03;
constexpr std::uint8_t kInitPort = 0x04;
constexpr std::uint8_t kDeinit = 0x05;
constexpr std::uint8_t kPurgeInput = 0x0A;
constexpr std::uint8_t kTransmitNoWait = 0x0B;
constexpr std::uint8_t kPeek = 0x0C;
constexpr std::uint8_t kLocalAnsiWrite = 0x13;
constexpr std::uint8_t kInit = 0x1C;
constexpr std::uint8_t kWriteBlock = 0x19;

constexpr std::uint16_t kSignature = 0x1954;
constexpr std::uint16_t kCarrierDetect = 0x0080;
constexpr std::uint16_t kOutputEmpty = 0x4000;
constexpr std::uint16_t kNothingWaiting = 0xFFFF;
}  // namespace fossil

struct FossilRequest {
  std::uint8_t function = 0;
  std::int16_t port = 0;
  std::uint8_t byte = 0;
  std::string_view block;
};

struct FossilAnswer {
  std::uint16_t ax = 0;  // first result word
  std::uint16_t bx = 0;  // second result word
};

// How a child program reaches the same line.
struct ChildLine {
  std::string setting;        // the FOSSIL_PORT<n> value for the child
  std::vector<int> keep_fds;  // descriptors the child must inherit
};

class FossilDriver {
 public:
  virtual ~FossilDriver() = default;

  virtual FossilAnswer Call(const FossilRequest& request) = 0;

  // Blocks until a byte arrives for the port, the carrier changes, the
  // output can take more, `keyboard_fd` (when not -1) becomes readable, or
  // `timeout_ms` pass.
  virtual void Wait(std::int16_t port, int keyboard_fd, int timeout_ms) = 0;

  // Gives the open line to a child program for the time it runs.
  virtual ChildLine LendLine(std::int16_t port) = 0;
  virtual void ReturnLine(std::int16_t port) = 0;

  // The sysop (or the system) has asked for the call to end, while its
  // line may still be there: the waits' clock of the call ends it.
  virtual bool StopRequested() = 0;
};

}  // namespace kx
