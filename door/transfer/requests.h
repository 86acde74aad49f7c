// Menu choice 3: the area listing and the download requests of KESTRIX.PTH.
#pragma once

#include <cstddef>
#include <string>

#include "door/session_context.h"
#include "hostdata/transfer_records.h"

namespace kx {

void EnterRequests(SessionContext& ctx);
// The 8.3 cut and upper case of a typed request.
void NormaliseRequestName(std::string& request);
// The request as it is stored, written over the line it was typed on.
void EchoRequestName(SessionContext& ctx, const std::string& request);

}  // namespace kx
