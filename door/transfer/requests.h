// Menu choice 3: the area listing and the download requests of KESTRIX.PTH.
#pragma once

#include <cstddef>
#include <string>

#include "door/session_context.h"
#include "hostdata/transfer_records.h"

namespace kx {

void EnterRequests(SessionContext& ctx);
void NormaliseRequestName(SessionContext& ctx, std::string& request);

}  // namespace kx
