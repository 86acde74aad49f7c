// Menu choice 3: the area listing and the download requests of KESTRIX.PTH.
#pragma once

#include <cstddef>
#include <string>

#include "door/session_context.h"
#include "hostdata/transfer_records.h"

namespace kx {

void EnterRequests(SessionContext& ctx);
void NormaliseRequestName(SessionContext& ctx, std::string& request);
// A name the transfer program may look up inside the areas: no drive or
// folder part, no "..", no control byte.
bool RequestNameAcceptable(const std::string& name);

}  // namespace kx
