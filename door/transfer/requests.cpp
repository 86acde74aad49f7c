#include "door/session/call_state.h"
#include "door/transfer/requests.h"

#include <cstdint>
#include <string>

#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "door/terminal/port.h"
#include "hostdata/request_name.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kx {

void NormaliseRequestName(std::string& request) {
  auto dot = request.find('.');
  if (dot == std::string::npos) {
    request = request.substr(0, 8);
  } else if (dot + 1 >= 10) {
    request = request.substr(0, 8) + request.substr(dot, 4);
  }
  if (!request.empty() && request.back() == '.') DropLastChar(request);
  if (request.size() > 12) request.resize(12);
  request = UpperAscii(request);
}

void EchoRequestName(SessionContext& ctx, const std::string& request) {
  // The CR echoed at the end of the entry left the cursor at the start of
  // the entry line: this line covers the arrow and what was typed.
  const std::string lead = "  " + ctx.ColourTable[2];
  SendLineShowing(ctx, lead + request + std::string(12, ' '), lead.size(), request.size());
}

namespace {

// A name holds at most 13 characters; the entry waits for Enter beyond them.
constexpr std::size_t kRequestLimit = 13;

}  // namespace

void EnterRequests(SessionContext& ctx) {
  SetCallState(ctx, CallState::Requests);
  const auto& c = ctx.ColourTable;
  SendLine(ctx, ctx.AnsiEnabled ? ctx.ClearScreenText : std::string());
  SendLine(ctx, c[13] + "You have access to the following area(s):");
  SendLine(ctx, c[4] + ctx.RuleText);
  // Every usable area is listed; an area without a name shows as an empty
  // line rather than hiding the areas after it.
  for (const std::string& name : ctx.AreaNames) SendLineShowing(ctx, c[14] + name, c[14].size(), name.size());
  SendLine(ctx, c[4] + ctx.RuleText);
  BlankLine(ctx);

  const std::string path = ctx.SbbsDir + "KESTRIX.PTH";
  DosFile(ctx.platform.paths, path, OpenMode::Output).Close();
  DosFile list(ctx.platform.paths, path, OpenMode::Random);
  std::int64_t records = 0;

  SendLine(ctx, c[11] + "Please select file(s) to download (blank line to terminate):");
  for (;;) {
    std::string request = EnterLine(ctx, {c[14] + "\x10 " + c[10] + ";", kRequestLimit});
    if (!request.empty()) {
      NormaliseRequestName(request);
      EchoRequestName(ctx, request);
    }
    if (request.empty()) break;
    // The transfer program opens what a request names, so a name that could
    // reach outside the caller's areas is never handed to it.
    if (RequestNameAcceptable(request)) {
      list.WriteAt(records * static_cast<std::int64_t>(PathFileRecord::kSize),
                   PathFileRecord::Encode(request, ctx.VersionText));
      ++records;
    } else {
      SendLine(ctx, c[12] + "  Not accepted: give a file name only, without drive or folder.");
    }
  }
  list.Close();
}

}  // namespace kx
