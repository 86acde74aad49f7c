#include "door/session/call_state.h"
#include "door/transfer/help.h"

#include <cerrno>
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
    FileSystem& files = ctx.platform.paths.Files();
    if (IsRegularFile(files, ctx.HelpHostPath)) {
      const int fd = files.Open(ctx.HelpHostPath, open_flag::kRead, 0);
      if (fd < 0) FileFailure("cannot open", path, ctx.HelpHostPath, -fd);
      TextSender text(ctx);
      for (;;) {
        const long long n = files.Read(fd, text.Room());
        if (n == -EINTR) continue;
        if (n < 0) {
          files.Close(fd);
          FileFailure("cannot read", path, ctx.HelpHostPath, static_cast<int>(-n));
        }
        if (n == 0 || !text.Add(static_cast<std::size_t>(n))) break;
      }
      text.Finish();
      shown = text.AnyLine();
      if (const int r = files.Close(fd); r != 0 && r != -EINTR) FileFailure("cannot close", path, ctx.HelpHostPath, -r);
    } else {
      ctx.HelpHostPath.clear();
    }
  }
  if (!shown) SendLine(ctx, ctx.ColourTable[14] + "Sorry, there is no help text on this system yet.");
  WaitAnyKey(ctx);
}

}  // namespace kx
