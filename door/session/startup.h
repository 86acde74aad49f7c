// Start-up: the steps that turn the environment and the SuperBBS files into
// a SessionContext. The call runs them in their order, with the port opened
// between the set-up and the caller's files.
#pragma once

#include "door/session_context.h"

namespace kx {

// The program's constant texts and menu keys, and the month names.
void SetConstantTexts(SessionContext& ctx);
void EnterTestMode(SessionContext& ctx);

// The constant texts, the SuperBBS folder, CONFIG.BBS and the port number.
void ReadSetup(SessionContext& ctx);
// The SuperBBS folder's lock, held in ctx.Node for the rest of the run, so
// that one folder serves one call at a time. False when another process
// holds it (ctx.NodeHolder names it).
bool TakeNode(SessionContext& ctx);
// EXITINFO.BBS (left open for the write-back), the drop file and the
// allowance; then the folder's lock, and with it the area scan into
// KESTRIX.DIR (no area without FLSEARCH.BBS) and an empty KESTRIX.PTH.
// False, with nothing changed, when another call holds the folder.
bool ReadCaller(SessionContext& ctx);
// SYSTEM.LOG opened for the call's entries, and the local cursor shown.
void OpenSystemLog(SessionContext& ctx);

}  // namespace kx
