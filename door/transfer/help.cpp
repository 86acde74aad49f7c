#include "door/session/call_state.h"
#include "door/transfer/help.h"

#include <string>

#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/files.h"

namespace kx {

void ShowHelp(SessionContext& ctx) {
  SetCallState(ctx, CallState::Help);
  BlankLine(ctx);
  const std::string path = ctx.TextDir + "KSTRXHLP.A" + (ctx.AnsiEnabled ? "NS" : "SC");
  // A sysop who has not written the help text yet must not cost the caller
  // the call: a missing or empty file only says so. Once found, its host
  // path is kept for the call; a text that went away is looked for again.
  bool shown = false;
  if (ctx.HelpHostPath.empty() && DosFileExists(ctx.platform.paths, path))
    ctx.HelpHostPath = ctx.platform.paths.ToHost(path);
  if (!ctx.HelpHostPath.empty()) {
    if (IsRegularFile(ctx.platform.paths.Files(), ctx.HelpHostPath)) {
      DosFile help(ctx.platform.paths.Files(), ctx.HelpHostPath, path, OpenMode::Input);
      while (!help.AtEnd()) {
        SendLine(ctx, help.ReadLine());
        shown = true;
      }
      help.Close();
    } else {
      ctx.HelpHostPath.clear();
    }
  }
  if (!shown) SendLine(ctx, ctx.ColourTable[14] + "Sorry, there is no help text on this system yet.");
  WaitAnyKey(ctx);
}

}  // namespace kx
