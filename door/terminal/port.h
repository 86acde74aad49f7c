// The door's side of the FOSSIL driver: opening, carrier, the raw services
// the output and input code need, and the release at the end.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/session_context.h"

namespace kx {

// Opens the port; false when no driver answers (the message is shown and the
// program must end with status 0).
bool PortInit(SessionContext& ctx, std::int16_t port);
// The status word's carrier bit, stored in CarrierFlag; without carrier a
// beep and the loss line on the local console, at every call.
std::int16_t CheckCarrier(SessionContext& ctx, std::int16_t port);
// Waits for the output to drain, then releases the port.
void PortClose(SessionContext& ctx, std::int16_t port);
// Hands the bytes to the driver until it has taken all of them, in order.
//
// Both output waits (this one and the drain of PortClose) sleep in the
// driver after a pass that made no progress. Once the line shows no carrier,
// output that cannot leave is dropped after KESTRIX_DEAD_LINE_SECONDS,
// counted from the first output wait that found the carrier gone, so later
// output on the same dead line is dropped at once; while the carrier is
// present they wait until the idle clock (door/terminal/idle.h) passes its
// limit.
void SendBlock(SessionContext& ctx, std::int16_t port, std::string_view bytes);
// The read-ahead word: FFFFh when nothing waits, else the byte (00FFh is a
// waiting byte 255). The byte stays in the driver's buffer.
std::uint16_t PeekByte(SessionContext& ctx, std::int16_t port);
// Discards every received byte not yet taken.
void PurgeInput(SessionContext& ctx, std::int16_t port);
// Discards what the caller sends until the line has been quiet for
// `quiet_ms`; a caller who never stops is given up on after `limit_ms`.
void DropUntilQuiet(SessionContext& ctx, std::int16_t port, int quiet_ms, int limit_ms);
// Takes the next received byte out of the driver's buffer (FFFFh when none
// waits); the bytes behind it stay.
std::uint16_t TakeByte(SessionContext& ctx, std::int16_t port);
// One byte without waiting; a byte that does not fit is lost.
void SendByteNoWait(SessionContext& ctx, std::int16_t port, std::uint8_t byte);
// One byte to the local screen through the driver's ANSI output.
void LocalAnsiWrite(SessionContext& ctx, std::uint8_t byte);
// ConnectSpeed > 0: output lines go to the line as well.
bool RemoteSession(const SessionContext& ctx);

// One pause of a key wait between its passes: sleeps in the driver until a
// byte arrives, a key is pressed, the carrier changes, a hang-up signal
// comes, or the idle clock's limit falls due; never spins.
void IdleWait(SessionContext& ctx);

}  // namespace kx
