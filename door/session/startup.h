// Start-up: the steps that turn the environment and the SuperBBS files into
// a SessionContext. The call runs them in their order, with the port opened
// between the set-up and the caller's files.
#pragma once

#include <optional>

#include "door/session_context.h"
#include "hostdata/host_files.h"

namespace kx {

// The program's constant texts and menu keys, and the month names.
void SetConstantTexts(SessionContext& ctx);
void EnterTestMode(SessionContext& ctx);

// The constant texts, the SuperBBS folder, CONFIG.BBS and the port number.
void ReadSetup(SessionContext& ctx);
// The SuperBBS folder's lock, held in ctx.Node for the rest of the run, so
// that one folder serves one call at a time. False when another process
// holds it (ctx.NodeHolder names it), unless this one descends from it: a
// front end that runs the door holds the node for the call it runs.
bool TakeNode(SessionContext& ctx);
// EXITINFO.BBS (checked writable for the write-back), the drop file and the
// allowance, with no file written. Returns FLSEARCH.BBS opened for the area
// scan; nothing when it is missing, which the sysop is told.
std::optional<AreaFile> ReadCaller(SessionContext& ctx);
// Once the folder is this call's: the area scan into KESTRIX.DIR (no area
// without FLSEARCH.BBS) and an empty KESTRIX.PTH.
void WriteAreaList(SessionContext& ctx, std::optional<AreaFile> areas);
// SYSTEM.LOG opened for the call's entries, and the local cursor shown.
void OpenSystemLog(SessionContext& ctx);

}  // namespace kx
