/*
 * Runs the menu code against a StartedCall, whose line, screen, keyboard, clock, drive and child
 * process are scripted doubles, and compares the bytes that come out. The lower tests call
 * ShowMenu, GetMenuChoice and EchoChoice alone, setting the call's fields by hand; the later ones
 * go through RunMenu or RunCall, where a choice leads on to help, requests, the transfer or the
 * end. Input has to be scripted before the call, or hooked to a text with ReplyWhenSent, because
 * the function under test returns only when it is finished. Caller and screen get the same text
 * with opposite line ends, "\n\r" and "\r\n".
 */
#include "door/transfer/menu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "door/call.h"
#include "hostdata/records.h"
#include "platform/bytes.h"
#include "platform/fossil.h"
#include "platform/version.h"
#include "tests/support/started_call.h"

namespace kx {
namespace {

using test::StartedCall;

// Each line gets its line end, but last gets none: the cursor stays behind the prompt, where the
// choice will be echoed.
std::string Joined(const std::vector<std::string>& lines, const std::string& line_end, const std::string& last) {
  std::string out;
  for (const auto& l : lines) out += l + line_end;
  return out + last;
}

// The search moves on by one position, so overlapping matches count too: "aa" is found twice in
// "aaa".
std::size_t Count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The menu screen written out by hand: colour prefixes (empty for a plain
// caller), box bytes of code page 437, and the two centred lines.
struct MenuBytes {
  // The two differ in the order of the line end bytes, not in text or colours.
  std::string remote;
  std::string local;
};

// The name JOHN, the 37 minutes and the 500 kilobytes are those of the StartedCall fixture; a
// change there has to be repeated here.
MenuBytes ExpectedMenu(bool ansi) {
  auto colour = [ansi](const char* seq) { return ansi ? std::string("\x1b[") + seq + "m" : std::string(); };
  const std::string red = colour("0;31;40"), yellow = colour("1;33;40"), magenta = colour("1;35;40"),
                    blue = colour("1;34;40"), green = colour("0;32;40"), white = colour("1;37;40"),
                    lgreen = colour("1;32;40"), cyan = colour("1;36;40");
  // The frame is 78 columns wide, 76 rule bytes and two corners. The top line adds up to 74 plus
  // the length of kVersion, so it meets the frame only with a version of four characters. The
  // interface line is 1 + 23 + 30 + 23 + 1 = 78.
  const std::string h30(30, '\xC4'), h76(76, '\xC4');
  const std::vector<std::string> lines = {
      ansi ? "\x1b[2J" : "",
      red + "\xDA" + h30 + " " + yellow + "Kestrix v" + std::string(kVersion) + "\xE1" + red + " " + h30 + "\xBF",
      "\xB3" + std::string(23, ' ') + magenta + "BiModem \xCD\xCD\x10 SuperBBS interface" + red +
          std::string(23, ' ') + "\xB3",
      "\xB3" + std::string(10, ' ') + blue + kMenuCredit + red + std::string(11, ' ') + "\xB3",
      "\xC0" + h76 + "\xD9",
      green + "\xDA" + h76 + "\xBF",
      " ",
      std::string(26, ' ') + white + "Welcome to Kestrix, JOHN!",
      std::string(8, ' ') + lgreen + "You have 37 minutes left and a download limit of 500 kilobytes.",
      " ",
      std::string(12, ' ') + yellow + "<1> Start BiModem",
      " ",
      std::string(12, ' ') + yellow + "<2> Help with BiModem transfers on this system",
      " ",
      std::string(12, ' ') + yellow + "<3> NEW: Request files to download",
      " ",
      std::string(12, ' ') + yellow + "<4> Return to the BBS",
      " ",
      green + "\xC0" + h76 + "\xD9",
      " ",
  };
  // The prompt ends in a blank and carries no line end, so a choice sent to the caller follows it
  // directly.
  const std::string prompt = std::string(16, ' ') + cyan + "Please enter your selection (1-4): ";
  return {Joined(lines, "\n\r", prompt), Joined(lines, "\r\n", prompt)};
}

// The credit line is 1 + 10 + 55 + 11 + 1 = 78 columns with its fixed blanks, so a credit of
// another length would push the right border out of line.
TEST(Menu, CreditKeepsTheBoxWidth) { EXPECT_EQ(std::strlen(kMenuCredit), 55u); }

TEST(Menu, ScreenIsByteExactForBothKindsOfCaller) {
  for (bool ansi : {true, false}) {
    StartedCall f{test::BbsTree(ansi)};
    ShowMenu(f.ctx);
    MenuBytes want = ExpectedMenu(ansi);
    EXPECT_EQ(f.fossil.sent, want.remote) << "ansi " << ansi;
    // The whole screen has to go out as a single block write; splitting it would leave the bytes
    // equal but fail here.
    EXPECT_EQ(f.fossil.RequestsOf(fossil::kWriteBlock).size(), 1u) << "one request for the screen";
    EXPECT_EQ(f.screen.out, want.local) << "ansi " << ansi;
    if (!ansi) {
      EXPECT_EQ(f.fossil.sent.find('\x1b'), std::string::npos);
    }
  }
}

// A connect speed of 0 marks a session at the local machine: the screen is drawn in full while the
// line stays silent.
TEST(Menu, LocalSessionSendsNothingToTheLine) {
  StartedCall f;
  f.ctx.ConnectSpeed = 0;
  ShowMenu(f.ctx);
  EXPECT_EQ(f.fossil.sent, "");
  EXPECT_EQ(f.screen.out, ExpectedMenu(true).local);
}

TEST(Menu, GreetingAndLimitLines) {
  struct Row {
    std::string name_area;  // all 35 positions of the name field
    // Counts when the 35 positions hold no blank. With JOHNNY DOE it says 4, yet the greeting
    // shows JOHNNY and not JOHN.
    std::uint8_t length_byte;
    std::int16_t allowance;
    std::string greeting;
    // Half of what 78 columns leave over, with halves going to the even number: JOHN gives 25
    // characters and 26.5, so 26; JOHNNY gives 27 and 25.5, so 26 as well; the empty name gives 21
    // and 28.5, so 28.
    std::size_t blanks;  // in front of the greeting, centred in 78 columns
    // A number that is not negative has a blank where a minus would stand, hence "of 500" but
    // "of-5".
    std::string limit;
  };
  const std::vector<Row> rows = {
      {Fixed("JOHN DOE", 35), 8, 500, "Welcome to Kestrix, JOHN!", 26, "download limit of 500 kilobytes."},
      // The length byte does not matter: the first blank of the whole field does.
      {Fixed("JOHNNY DOE", 35), 4, 0, "Welcome to Kestrix, JOHNNY!", 26, "download limit of 0 kilobytes."},
      // A field with no blank: the name as its length byte gives it.
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678", 35, -5, "Welcome to Kestrix, ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678!", 11,
       "download limit of-5 kilobytes."},
      {std::string("SYSOP") + std::string(30, '\0'), 5, 10, "Welcome to Kestrix, SYSOP!", 26,
       "download limit of 10 kilobytes."},
      {std::string(35, '\0'), 0, 32767, "Welcome to Kestrix, !", 28, "download limit of 32767 kilobytes."},
  };
  for (const auto& r : rows) {
    StartedCall f{test::BbsTree(false)};
    // The record is edited in place: the length byte first, then the 35 positions behind it. The
    // replacement must be exactly 35 bytes long, or the fields after the name would shift.
    std::string& raw = f.ctx.ExitInfo.raw;
    raw[ExitInfoRecord::kUserName] = static_cast<char>(r.length_byte);
    raw.replace(ExitInfoRecord::kUserName + 1, 35, r.name_area);
    f.ctx.DownloadAllowanceKb = r.allowance;
    ShowMenu(f.ctx);
    const std::string& out = f.screen.out;
    // The line ends on both sides pin the number of blanks; without the leading one, extra blanks
    // would still match.
    EXPECT_NE(out.find("\r\n" + std::string(r.blanks, ' ') + r.greeting + "\r\n"), std::string::npos)
        << r.greeting;
    EXPECT_NE(out.find(r.limit + "\r\n"), std::string::npos) << r.limit;
  }
}

TEST(Menu, ChoiceKeys) {
  struct Row {
    const char* what;
    std::string remote;
    // One entry is one look at the keyboard, and an empty string is a look that finds no key. The
    // entry starting with a zero byte needs its explicit length, since a plain literal would end
    // at that byte.
    std::vector<std::string> local;
    bool carrier;
    // The character code of the digit, not its value: choice 4 is stored as 52.
    std::int16_t choice;
  };
  const std::vector<Row> rows = {
      {"remote digit", "3", {}, true, '3'},
      // Bytes that arrive together: the first is read, the rest purged.
      {"x12 together", "x12", {"", "4"}, true, '4'},
      {"remote 255 is no key", "\xFF", {"2"}, true, '2'},
      {"local keys count only as digits", "", {"a", std::string("\0;", 2), "9", "0", "5", "2"}, true, '2'},
      {"carrier loss is choice 4", "", {}, false, '4'},
  };
  for (const auto& r : rows) {
    StartedCall f;
    f.fossil.Receive(r.remote);
    for (const auto& k : r.local) f.keyboard.keys.push_back(k);
    f.fossil.carrier = r.carrier;
    GetMenuChoice(f.ctx);
    EXPECT_EQ(f.ctx.Keys.KeyCode, r.choice) << r.what;
    EXPECT_TRUE(f.fossil.received.empty()) << r.what;
    // Input from the line is purged once, whether the byte read was a choice or not; with nothing
    // received there is no purge.
    EXPECT_EQ(f.fossil.RequestsOf(fossil::kPurgeInput).size(), r.remote.empty() ? 0u : 1u) << r.what;
    EXPECT_EQ(f.fossil.sent, "") << r.what << ": nothing is echoed while choosing";
    // The scripted keys are used up, which shows that those ahead of the digit were read and
    // passed over.
    EXPECT_TRUE(f.keyboard.keys.empty()) << r.what;
  }
}

// Two empty looks cost two waits and the third finds the key, so a wait comes only after a pass
// without a choice. A key that is already there costs none.
TEST(Menu, ChoiceWaitSleepsBetweenPassesOnly) {
  StartedCall f;
  f.keyboard.keys = {"", "", "3"};
  GetMenuChoice(f.ctx);
  EXPECT_EQ(f.fossil.waits, 2);

  StartedCall g;
  g.fossil.Receive("1");
  GetMenuChoice(g.ctx);
  EXPECT_EQ(g.fossil.waits, 0);
}

// An idle caller ends up like a lost one: choice 4 and a cleared carrier flag, although the line
// never dropped. The clock step of 20000 ms is a third of the one minute allowed, so a few steps
// pass the limit.
TEST(Menu, IdleCallerIsTakenAsGone) {
  StartedCall f(test::BbsTree(), {{"KESTRIX_INACTIVITY_MINUTES", "1"}});
  f.clock.step_ms = 20000;
  GetMenuChoice(f.ctx);
  EXPECT_EQ(f.ctx.Keys.KeyCode, '4');
  EXPECT_EQ(f.ctx.CarrierFlag, 0);
  EXPECT_GT(f.fossil.waits, 0);
}

// Two separate conditions: the line gets the digit when there is a connect speed, even with the
// carrier flag cleared, and the screen gets it when the carrier flag is set, even in a local
// session.
TEST(Menu, EchoOfTheChoice) {
  struct Row {
    float speed;
    std::int16_t carrier_flag;
    std::string sent;
    std::string local;
  };
  const std::vector<Row> rows = {
      {2400, 1, "1", " 1 \r\n"},
      {0, 1, "", " 1 \r\n"},
      {2400, 0, "1", ""},
  };
  for (const auto& r : rows) {
    StartedCall f;
    f.ctx.ConnectSpeed = r.speed;
    f.ctx.CarrierFlag = r.carrier_flag;
    EchoChoice(f.ctx, '1');
    EXPECT_EQ(f.fossil.sent, r.sent);
    EXPECT_EQ(f.screen.out, r.local);
  }
}

TEST(Menu, CarrierLossEndsTheCallWithoutTouchingHostFiles) {
  StartedCall f;
  f.drive.Write("SBBS/KESTRIX.PTH", "earlier requests");
  // Read before the run, so that the comparison afterwards shows the record was not rewritten.
  const std::string exit_info = f.drive.Read("SBBS/EXITINFO.BBS");
  f.fossil.carrier = false;

  RunCall(f.ctx);

  EXPECT_EQ(f.drive.Read("SBBS/EXITINFO.BBS"), exit_info);
  EXPECT_EQ(f.drive.Read("SBBS/SYSTEM.LOG"), "");
  EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.PTH"), "earlier requests");
  EXPECT_TRUE(f.child.runs.empty());
  // After the call the directory and the lock file are still open, and no other path is.
  EXPECT_EQ(f.drive.Files().OpenPaths(),
            (std::vector<std::string>{f.drive / "SBBS", f.drive / "SBBS/KESTRIX.LCK"}));

  // The chosen 4 still goes out, then the colour reset; locally no echo of
  // the choice, only the loss message and the closing screen services.
  const std::string menu = ExpectedMenu(true).remote;
  EXPECT_EQ(f.fossil.sent, menu + "4" + "\x1b[0;37;40m\n\r");
  EXPECT_NE(f.screen.out.find("\xFE loss of carrier detected"), std::string::npos);
  // Colour reset and line end, then cursor hidden, screen cleared and cursor home.
  const std::string tail = "\x1b[0;37;40m\r\n\x1b[?25l\x1b[2J\x1b[H";
  // Has to stop the test when the output is too short: the subtraction below would wrap around and
  // substr would throw.
  ASSERT_GE(f.screen.out.size(), tail.size());
  EXPECT_EQ(f.screen.out.substr(f.screen.out.size() - tail.size()), tail);
  EXPECT_EQ(f.screen.out.find(" 4 \r\n"), std::string::npos);

  // The port is released last.
  ASSERT_FALSE(f.fossil.requests.empty());
  EXPECT_EQ(f.fossil.requests.back().function, fossil::kDeinit);
}

// The sysop's stop, at the menu and in the help's key wait: the caller is
// told once, sees no menu again and no choice it never typed, and the call
// ends without touching a host file.
TEST(Menu, TheSysopsStopEndsTheCallAndTellsTheCaller) {
  // Starts with a line end, because the caller's cursor may still stand behind a prompt.
  const std::string told = "\n\r\x1b[1;31;40mThe sysop has ended the call.\n\r";
  for (const bool in_help : {false, true}) {
    SCOPED_TRACE(in_help ? "in the help" : "at the menu");
    StartedCall f;
    const std::string exit_info = f.drive.Read("SBBS/EXITINFO.BBS");
    if (in_help) f.fossil.ReplyWhenSent("Please enter your selection (1-4): ", "2");
    // With 0 the stop holds from the start. With 1000 the menu, the reply "2" and the help go out
    // first, and the stop then meets the key wait, for which no reply is scripted.
    f.fossil.stop_at_request = in_help ? 1000 : 0;
    RunCall(f.ctx);
    const std::string& sent = f.fossil.sent;
    const std::size_t at = sent.find(told);
    ASSERT_NE(at, std::string::npos) << sent;
    EXPECT_EQ(sent.find(told, at + 1), std::string::npos);
    // Only the colour reset of the closing comes after it.
    EXPECT_EQ(sent.substr(at + told.size()), "\x1b[0;37;40m\n\r");
    // The menu once, and no "4" echoed after its prompt.
    const std::string prompt = "Please enter your selection (1-4): ";
    const std::size_t menu = sent.find(prompt);
    ASSERT_NE(menu, std::string::npos);
    EXPECT_EQ(sent.find(prompt, menu + 1), std::string::npos);
    // The one byte after the prompt: "4" here would mean the stop was echoed as if the caller had
    // chosen to leave.
    EXPECT_NE(sent.substr(menu + prompt.size(), 1), "4");
    EXPECT_EQ(sent.find("Press any key to continue ...") != std::string::npos, in_help);
    EXPECT_EQ(f.drive.Read("SBBS/EXITINFO.BBS"), exit_info);
    EXPECT_TRUE(f.child.runs.empty());
    EXPECT_NE(f.screen.out.find("The sysop has ended the call.\r\n"), std::string::npos);
  }
}

// The sysop's stop while the transfer program runs: the caller is told as
// soon as it has ended, before the report of what it did, and asked for
// nothing more: the upload is listed without a description, and the
// farewell waits for no key. What was done is credited as on any end.
TEST(Menu, TheSysopsStopInTheTransferIsToldBeforeTheReport) {
  StartedCall f;
  f.drive.Write("SBBS/BIMODEM", "#!/bin/sh\n");
  f.drive.SetMode("SBBS/BIMODEM", 0755);
  f.drive.Write("FILES/FILES.BBS", "FOO.ZIP      [1]x\r\n");
  // Plays the transfer program: it leaves a log with one file sent, one received and one aborted,
  // and sets the stop before it returns, so the stop is already in force when the report begins.
  f.child.on_run = [&f](const ChildCommand&) {
    f.drive.Write("SBBS/KESTRIX.ICL", test::LogRecord('S', "C:\\FILES\\FOO.ZIP", ' ', "     ", 10, 0, 3072) +
                                          test::LogRecord('R', "C:\\UP\\ONE.ZIP", ' ', "     ", 10, 0, 2048) +
                                          test::LogRecord('R', "C:\\UP\\TWO.ZIP", 'A', "     ", 10, 0, 1024));
    f.fossil.stop_at_request = 0;
    return 0;
  };
  f.fossil.Receive("1");
  RunCall(f.ctx);

  const std::string& sent = f.fossil.sent;
  const std::string told = "\x1b[1;31;40mThe sysop has ended the call.\n\r";
  const std::size_t at = sent.find(told);
  ASSERT_NE(at, std::string::npos) << sent;
  EXPECT_EQ(Count(sent, told), 1u);
  // Also fails when the start message is missing, since find then gives npos, which is not less
  // than at.
  EXPECT_LT(sent.find("Start BiModem on your end NOW!"), at);
  EXPECT_NE(sent.find("FOO.ZIP", at), std::string::npos);
  EXPECT_NE(sent.find("Bye from", at), std::string::npos);
  EXPECT_EQ(sent.find("Please describe"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("Press any key"), std::string::npos) << sent;
  // TWO.ZIP was aborted and gets no entry. The stock text is 38 characters, padded to the 42 of
  // the description.
  EXPECT_EQ(f.drive.Read("UP/FILES.BBS"), "ONE.ZIP      [0]*** No description given at upload ***    \r\n");
  EXPECT_EQ(f.drive.Read("FILES/FILES.BBS"), "FOO.ZIP      [2]x\r\n");
  ExitInfoRecord written;
  written.raw = f.drive.Read("SBBS/EXITINFO.BBS");
  // One upload although two were logged, because the aborted one does not count.
  EXPECT_EQ(written.Counter(ExitInfoRecord::kUploads), 1);
  EXPECT_EQ(written.Counter(ExitInfoRecord::kDownloads), 1);
  EXPECT_FALSE(f.drive.Exists("SBBS/KESTRIX.ICL"));
}

// Stopped at a description prompt: the entry ends with what was typed, the
// rest of the uploads are not asked for, and no key is waited for.
TEST(Menu, TheSysopsStopAtADescriptionAsksForNothingMore) {
  StartedCall f;
  f.drive.Write("SBBS/BIMODEM", "#!/bin/sh\n");
  f.drive.SetMode("SBBS/BIMODEM", 0755);
  f.child.on_run = [&f](const ChildCommand&) {
    f.drive.Write("SBBS/KESTRIX.ICL", test::LogRecord('R', "C:\\UP\\ONE.ZIP", ' ', "     ", 10, 0, 2048) +
                                          test::LogRecord('R', "C:\\UP\\TWO.ZIP", ' ', "     ", 10, 0, 1024));
    return 0;
  };
  f.fossil.Receive("1");
  // The reply has no Enter, so the prompt is still open when the stop arrives.
  f.fossil.ReplyWhenSent("Please describe ONE.ZIP      : ", "Hal");
  // The stop waits until the prompt has been sent. Without that condition an empty keyboard at the
  // menu would already end the call there.
  f.keyboard.when_empty = [&f] {
    if (f.fossil.sent.find("Please describe") != std::string::npos) f.fossil.stop_at_request = 0;
  };
  RunCall(f.ctx);

  const std::string& sent = f.fossil.sent;
  const std::size_t at = sent.find("The sysop has ended the call.");
  ASSERT_NE(at, std::string::npos) << sent;
  EXPECT_EQ(Count(sent, "Please describe"), 1u) << sent;
  EXPECT_EQ(sent.find("Press any key"), std::string::npos) << sent;
  EXPECT_NE(sent.find("Bye from", at), std::string::npos);
  // The unfinished "Hal" is kept and padded to 42 characters; TWO.ZIP, which was never asked for,
  // gets the stock text.
  EXPECT_EQ(f.drive.Read("UP/FILES.BBS"), "ONE.ZIP      [0]" + Fixed("Hal", 42) + "\r\n" +
                                              "TWO.ZIP      [0]*** No description given at upload ***    \r\n");
}

TEST(Menu, ChoiceFourFromThePlainCaller) {
  StartedCall f{test::BbsTree(false)};
  f.fossil.Receive("4");
  RunCall(f.ctx);
  EXPECT_EQ(f.fossil.sent, ExpectedMenu(false).remote + "4" + "\n\r");
  // Two blanks before the 4: one ends the prompt, the other leads the local echo.
  EXPECT_NE(f.screen.out.find("(1-4):  4 \r\n"), std::string::npos);
  EXPECT_EQ(f.fossil.requests.back().function, fossil::kDeinit);
}

TEST(Menu, ChoiceOneEchoesThenStartsTheTransfer) {
  StartedCall f;
  f.fossil.Receive("1");
  f.keyboard.keys = {"x"};  // ends the key wait of the closing summary
  RunCall(f.ctx);
  const std::string prompt = "Please enter your selection (1-4): ";
  EXPECT_EQ(Count(f.fossil.sent, prompt), 1u);
  EXPECT_NE(f.fossil.sent.find(prompt + "1"), std::string::npos);
  EXPECT_NE(f.screen.out.find(prompt + " 1 \r\n"), std::string::npos);
  EXPECT_NE(f.drive.Read("SBBS/SYSTEM.LOG").find("entered BiModem"), std::string::npos);
  EXPECT_EQ(f.fossil.requests.back().function, fossil::kDeinit);
}

TEST(Menu, LocalTwoOpensHelpAndTheMenuFollows) {
  StartedCall f;
  f.drive.Write("SBBS/TXT/KSTRXHLP.ANS", "Help for you\r\n");
  // The "2" opens the help, "x" ends its key wait without being a choice, and "4" leaves the
  // second menu.
  f.keyboard.keys = {"2", "x", "4"};
  RunMenu(f.ctx);
  EXPECT_EQ(Count(f.screen.out, "Help for you\r\n"), 1u);
  EXPECT_EQ(Count(f.fossil.sent, "Please enter your selection (1-4): "), 2u);
  auto help = f.fossil.sent.find("Help for you");
  // The search starts at the help's key prompt, so the first menu's prompt cannot be the match.
  auto second_menu = f.fossil.sent.find("Please enter your selection", f.fossil.sent.find("Press any key"));
  EXPECT_LT(help, second_menu);
}

TEST(Menu, KeyEndingTheHelpWaitIsTheNextChoice) {
  StartedCall f;
  f.drive.Write("SBBS/TXT/KSTRXHLP.ANS", "Help for you\r\n");
  f.fossil.Receive("2");
  // Two replies hang on the same text and are used up in order: the first wait gets "2", which
  // opens the help again, the second gets "4". That makes two helps and three menus.
  f.fossil.ReplyWhenSent("Press any key to continue ...", "2");
  f.fossil.ReplyWhenSent("Press any key to continue ...", "4");
  RunCall(f.ctx);
  EXPECT_EQ(Count(f.fossil.sent, "Help for you\n\r"), 2u);
  EXPECT_EQ(Count(f.fossil.sent, "Please enter your selection (1-4): "), 3u);
  // Thirteen bytes: the echoed 4, ten for the colour reset and two for the line end.
  EXPECT_EQ(f.fossil.sent.substr(f.fossil.sent.size() - 13), "4\x1b[0;37;40m\n\r");
}

TEST(Menu, RequestsReturnToTheMenu) {
  StartedCall f;
  // Enter on an empty line ends the request entry, and nothing is written to the request file.
  f.keyboard.keys = {"3", "\r", "4"};
  RunMenu(f.ctx);
  EXPECT_EQ(Count(f.fossil.sent, "Please enter your selection (1-4): "), 2u);
  EXPECT_EQ(f.drive.Read("SBBS/KESTRIX.PTH"), "");
}

}  // namespace
}  // namespace kx
