#include "door/session/call_state.h"
#include "door/transfer/menu.h"

#include <string>

#include "door/terminal/idle.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "door/terminal/port.h"
#include "door/transfer/help.h"
#include "door/transfer/requests.h"
#include "platform/numtext.h"

namespace kx {

const char kMenuCredit[] = "Upload and download at once, in one batch, on one call.";
static_assert(sizeof(kMenuCredit) - 1 == 55, "the title box is 78 columns wide");

namespace {

const std::string kRule76(76, '\xC4');
const std::string kRule30(30, '\xC4');

// The name up to its first blank in all 35 positions of the field, whatever
// its length byte says; a one-word name whose field holds no blank (zeros
// after "SYSOP") is the name as its length byte gives it.
std::string FirstName(const SessionContext& ctx) {
  std::string area = ctx.ExitInfo.UserNameArea();
  auto blank = area.find(' ');
  return blank == std::string::npos ? ctx.ExitInfo.UserName() : area.substr(0, blank);
}

// `from` and `size`: a part that came from a host file, as SendLineShowing.
void AddCentred(SessionContext& ctx, LineGroup& lines, std::string text, std::size_t from = 0, std::size_t size = 0) {
  const std::size_t before = text.size();
  TXTZENTR(text, ctx.AnsiEnabled ? 88 : 78);
  lines.AddShowing(text, from + (text.size() - before), size);
}

}  // namespace

void ShowMenu(SessionContext& ctx) {
  const auto& c = ctx.ColourTable;
  const std::string bar = "\xB3";
  // The whole screen goes to the driver in one request.
  LineGroup lines(ctx);

  lines.Add(ctx.AnsiEnabled ? ctx.ClearScreenText : std::string());
  lines.Add(c[4] + "\xDA" + kRule30 + " " + c[14] + ctx.ProgramName + " " + ctx.VersionText + c[4] + " " + kRule30 +
            "\xBF");
  lines.Add(bar + std::string(23, ' ') + c[13] + "BiModem \xCD\xCD\x10 SuperBBS interface" + c[4] +
            std::string(23, ' ') + bar);
  lines.Add(bar + std::string(10, ' ') + c[9] + kMenuCredit + c[4] + std::string(11, ' ') + bar);
  lines.Add("\xC0" + kRule76 + "\xD9");
  lines.Add(c[2] + "\xDA" + kRule76 + "\xBF");
  lines.AddBlank();
  const std::string welcome = c[15] + "Welcome to Kestrix, ";
  const std::string first_name = FirstName(ctx);
  AddCentred(ctx, lines, welcome + first_name + "!", welcome.size(), first_name.size());
  // The minutes are line 12 of the drop file, as the BBS wrote it.
  const std::string minutes_lead = c[10] + "You have ";
  AddCentred(ctx, lines,
             minutes_lead + ctx.TimeLeftText + " minutes left and a download limit of" +
                 IntText(ctx.DownloadAllowanceKb) + " kilobytes.",
             minutes_lead.size(), ctx.TimeLeftText.size());
  const char* const choices[] = {"<1> Start BiModem", "<2> Help with BiModem transfers on this system",
                                 "<3> NEW: Request files to download", "<4> Return to the BBS"};
  for (const char* choice : choices) {
    lines.AddBlank();
    lines.Add(std::string(12, ' ') + c[14] + choice);
  }
  lines.AddBlank();
  lines.Add(c[2] + "\xC0" + kRule76 + "\xD9");
  lines.AddBlank();
  lines.Add(std::string(16, ' ') + c[11] + "Please enter your selection (1-4): ;");
  lines.Send();
}

void GetMenuChoice(SessionContext& ctx) {
  KeyState& keys = ctx.Keys;
  for (;;) {
    PollRemoteKey(ctx);
    if (keys.NoKey == 0) {
      keys.KeyText = std::string(1, static_cast<char>(keys.KeyCode));
      PurgeInput(ctx, ctx.PortNumber);
    }
    if (keys.KeyCode == 255) {
      // Only a digit counts locally; any other key, or none, gives 48.
      std::string local = ctx.platform.keyboard.ReadKey();
      if (!local.empty()) NoteActivity(ctx);
      keys.KeyCode = static_cast<std::int16_t>(48 + static_cast<int>(ValueOfText(local)));
    }
    if (CallerGone(ctx)) keys.KeyCode = ctx.ReturnChoiceKey;
    if (keys.KeyCode > 48 && keys.KeyCode < ctx.ChoiceLimitKey) return;
    IdleWait(ctx);
  }
}

void EchoChoice(SessionContext& ctx, std::int16_t choice) {
  if (RemoteSession(ctx)) SendByteNoWait(ctx, ctx.PortNumber, static_cast<std::uint8_t>(choice));
  if (ctx.CarrierFlag == 1) ctx.platform.screen.Write(IntText(choice - 48) + " \r\n");
}

std::int16_t RunMenu(SessionContext& ctx) {
  std::int16_t choice = ctx.ReturnChoiceKey;
  // A call that is ending (the caller gone, the sysop's stop) shows no menu
  // again and echoes no choice the caller never typed.
  while (!ctx.CallEnding) {
    SetCallState(ctx, CallState::Menu);
    ShowMenu(ctx);
    GetMenuChoice(ctx);
    choice = ctx.Keys.KeyCode;
    if (choice == '2') {
      ShowHelp(ctx);
    } else if (choice == '3') {
      EnterRequests(ctx);
    } else {
      if (!ctx.EndedBySysop) EchoChoice(ctx, choice);
      return choice;
    }
  }
  return ctx.ReturnChoiceKey;
}

}  // namespace kx
