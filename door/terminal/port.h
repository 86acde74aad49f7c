// The door's side of the FOSSIL driver: opening, carrier, the raw services
// the output and input code need, and the release at the end.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/session/session_context.h"

namespace kx {

// Opens the port; false when no driver answers (the message is shown and the
// program must end with status 0).
bool PortInit(SessionContext& ctx, std::int16_t port);
std::int16_t CheckCarrier(SessionContext& ctx, std::int16_t port);
// Waits for the output to drain (bounded once the carrier is gone), then releases.
void PortClose(SessionContext& ctx, std::int16_t port);
void SendBlock(SessionContext& ctx, std::int16_t port, std::string_view bytes);
std::uint16_t PeekByte(SessionContext& ctx, std::int16_t port);
void PurgeInput(SessionContext& ctx, std::int16_t port);
void SendByteNoWait(SessionContext& ctx, std::int16_t port, std::uint8_t byte);
void LocalAnsiWrite(SessionContext& ctx, std::uint8_t byte);
bool RemoteSession(const SessionContext& ctx);

// One idle pause of a key or retry loop: sleeps in the driver until a byte,
// a key or a few milliseconds.
void IdleWait(SessionContext& ctx);

}  // namespace kx
