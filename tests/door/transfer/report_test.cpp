/*
 * Checks the report shown after a transfer: its header, one line for each file, and the closing
 * summary with the count, the totals and the ratio. ShowReportLine feeds ShowSummary through two
 * fields of the call, NextReportNumber and TransferBytes, so the line tests check how these grow
 * and the summary tests set them directly. The expected texts are put together from fixed column
 * widths, and kilobyte figures round halves to the even number. ShowSummary ends in a key wait,
 * which is why its tests type a key beforehand.
 */
#include "door/transfer/report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/version.h"
#include "tests/support/started_call.h"

namespace kx {
namespace {

using test::StartedCall;
using test::DosDate;

const std::string kHeader = " No | File         | Date       | Size    | Status     | CPS   | Account";
const std::string kNoMonth = "???";
const std::string kRule = "----+--------------+------------+---------+------------+-------+---------";

// The widths add up to 72, the length of the header. Fixed pads short values and cuts long ones,
// so a file name is shown with at most 15 characters. Numbers are passed with their leading blank,
// or a minus in its place.
std::string Row(const std::string& no, const std::string& file, const std::string& date, const std::string& size,
                const std::string& status, const std::string& cps, const std::string& account) {
  return Fixed(no, 6) + Fixed(file, 15) + Fixed(date, 12) + Fixed(size, 11) + Fixed(status, 12) + Fixed(cps, 8) +
         Fixed(account, 8);
}

// An empty credited means that nothing was credited and shows as "none"; a credited 0 is a
// different case and shows as " 0".
CreditedTransfer Transfer(const std::string& name, char direction, std::optional<std::int32_t> credited, char result,
                          std::int16_t cps, std::uint16_t date, std::int32_t size) {
  CreditedTransfer t;
  t.Name = name;
  t.Direction = direction;
  t.CreditedBytes = credited;
  t.Result = result;
  t.Cps = cps;
  t.FileDate = date;
  t.FileSize = size;
  return t;
}

TEST(Report, FarewellCreditKeepsItsLength) {
  EXPECT_EQ(std::strlen(kFarewellCredit), 38u);
  // Index 37 is the last of the 38 characters.
  EXPECT_NE(kFarewellCredit[37], ';');
}

// The text has four places, the point included, and is cut, not rounded: 2469/2 is 1234.5 and
// gives "1234", 1000/3 gives "333." with its point kept. There is no zero before the point, and a
// minus comes on top of the four places. Without a positive upload figure there is no ratio, which
// also keeps the division away from zero.
TEST(Report, RatioTexts) {
  struct Case {
    std::int16_t download_kb, upload_kb;
    std::string text;
  };
  const std::vector<Case> cases = {
      {300, 120, "2.5"}, {4, 3, "1.33"},   {1, 2, ".5"},    {0, 7, "0"},     {100, 3, "33.3"},
      {2469, 2, "1234"}, {1000, 3, "333."}, {1, 3, ".333"},  {10, 3, "3.33"}, {2, 1, "2"},
      // Small enough for the exponent form: shown from the fixed form.
      {1, 30, ".033"},   {1, 32767, ".000"}, {-1, 30, "-.033"},
      // A ratio of 10000 or more keeps its whole number part.
      {20000, 1, "20000"}, {32767, 3, "10922"}, {9999, 1, "9999"}, {29999, 3, "9999"},
      {10, 0, ""},       {10, -3, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RatioText(c.download_kb, c.upload_kb), c.text) << c.download_kb << "/" << c.upload_kb;
}

TEST(Report, HeaderForBothKindsOfCaller) {
  for (bool ansi : {true, false}) {
    StartedCall f{test::BbsTree(ansi)};
    ShowReportHeader(f.ctx);
    const std::string green = ansi ? "\x1b[0;32;40m" : "", yellow = ansi ? "\x1b[1;33;40m" : "";
    EXPECT_EQ(f.fossil.sent,
              " \n\r" + std::string(29, ' ') + green + "Transfer Report\n\r \n\r" + kHeader + "\n\r" + kRule + yellow +
                  "\n\r");
    // Seven bytes, clear screen and cursor home. They go to the local screen for a plain caller
    // too, and the line does not get them.
    EXPECT_EQ(f.screen.out.substr(0, 7), "\x1b[2J\x1b[H");
    EXPECT_EQ(kHeader.size(), 72u);
    EXPECT_EQ(kRule.size(), 73u);
  }
}

// Each word of the column header stands over the first character of the
// value below it (a number's first digit, after its blank).
TEST(Report, ValuesStartUnderTheirHeaderWords) {
  StartedCall f;
  ShowReportLine(f.ctx, Transfer("FOO.ZIP", 'R', 1536, ' ', 2345, DosDate(5, 3, 1991), 1536));
  // The 72 columns and the two bytes of the line end. It has to hold before the line is indexed
  // below.
  ASSERT_EQ(f.fossil.sent.size(), 74u);
  const std::string line = f.fossil.sent.substr(0, 72);
  for (const char* word : {"No", "File", "Date", "Size", "Status", "CPS", "Account"}) {
    const std::size_t at = kHeader.find(word);
    EXPECT_NE(line[at], ' ') << word;
    // The blank before the value shows that it starts exactly here and not further left. The
    // header itself begins with a blank, so at - 1 stays in range even for "No".
    EXPECT_EQ(line[at - 1], ' ') << word;
  }
}

TEST(Report, LinesAndWhatTheyCount) {
  struct Case {
    std::string name;
    char result;
    // In tenths: 2345 shows as 234.5, 2340 as 234 without a point, and 5 as .5.
    std::int16_t cps;
    std::uint16_t date;
    std::int32_t size;
    char direction;
    std::optional<std::int32_t> credited;
    std::string line;
    // What the line adds to TransferBytes. It is the credited size, but nothing when there is no
    // credit or, as with -7, a negative one.
    std::int32_t counted;
  };
  const std::uint16_t d91 = DosDate(5, 3, 1991);
  // Account has eight places with the leading blank, so 9999999 still fits, while 12345678 does
  // not and becomes 12056k (12345678 / 1024 = 12056.3). Result 'R' depends on the direction:
  // REFUSED for a received file, NOT SENT for a sent one.
  const std::vector<Case> cases = {
      {"FOO.ZIP", ' ', 2345, d91, 1536, 'S', 1536,
       Row(" 1", "FOO.ZIP", "05-Mar-91", " 1536", "SENT", " 234.5", " 1536"), 1536},
      {"FOO.ZIP", ' ', 2340, d91, 10, 'S', std::nullopt, Row(" 1", "FOO.ZIP", "05-Mar-91", " 10", "NOT SENT", " 234", " none"), 0},
      {"A", ' ', 0, d91, 0, 'R', 0, Row(" 1", "A", "05-Mar-91", " 0", "RECEIVED", " 0", " 0"), 0},
      {"A", ' ', -5, d91, 5, 'S', std::nullopt, Row(" 1", "A", "05-Mar-91", " 5", "NOT SENT", "-.5", " none"), 0},
      {"A", ' ', 5, d91, 5, 'S', std::nullopt, Row(" 1", "A", "05-Mar-91", " 5", "NOT SENT", " .5", " none"), 0},
      {"A", ' ', 32767, d91, 5, 'S', std::nullopt, Row(" 1", "A", "05-Mar-91", " 5", "NOT SENT", " 3276.7", " none"), 0},
      // Dates: day 0 and 9, the year 2000 and later, months without a name.
      {"A", ' ', 10, DosDate(0, 3, 1991), 1, 'S', std::nullopt, Row(" 1", "A", "00-Mar-91", " 1", "NOT SENT", " 1", " none"), 0},
      {"A", ' ', 10, DosDate(9, 3, 1991), 1, 'S', std::nullopt, Row(" 1", "A", "09-Mar-91", " 1", "NOT SENT", " 1", " none"), 0},
      {"A", ' ', 10, DosDate(31, 12, 2000), 1, 'S', std::nullopt,
       Row(" 1", "A", "31-Dec-00", " 1", "NOT SENT", " 1", " none"), 0},
      {"A", ' ', 10, DosDate(1, 7, 2007), 1, 'S', std::nullopt, Row(" 1", "A", "01-Jul-07", " 1", "NOT SENT", " 1", " none"), 0},
      {"A", ' ', 10, DosDate(20, 12, 2026), 1, 'S', std::nullopt, Row(" 1", "A", "20-Dec-26", " 1", "NOT SENT", " 1", " none"), 0},
      {"A", ' ', 10, DosDate(9, 1, 2007), 1, 'S', std::nullopt, Row(" 1", "A", "09-Jan-07", " 1", "NOT SENT", " 1", " none"), 0},
      {"A", ' ', 10, DosDate(5, 3, 1994), 1, 'S', std::nullopt, Row(" 1", "A", "05-Mar-94", " 1", "NOT SENT", " 1", " none"), 0},
      {"A", ' ', 10, DosDate(4, 0, 1991), 1, 'S', std::nullopt, Row(" 1", "A", "04-" + kNoMonth + "-91", " 1", "NOT SENT", " 1", " none"), 0},
      {"A", ' ', 10, DosDate(4, 13, 1991), 1, 'S', std::nullopt, Row(" 1", "A", "04-" + kNoMonth + "-91", " 1", "NOT SENT", " 1", " none"), 0},
      {"A", ' ', 10, 0xFFFF, 1, 'S', std::nullopt, Row(" 1", "A", "31-" + kNoMonth + "-07", " 1", "NOT SENT", " 1", " none"), 0},
      // A size too wide for Account shows there in kilobytes, rounded as
      // the credit is, and counts in full.
      {"BIG.ZIP", ' ', 10, d91, 12345678, 'R', 12345678,
       Row(" 1", "BIG.ZIP", "05-Mar-91", " 12345678", "RECEIVED", " 1", " 12056k"), 12345678},
      {"BIG.ZIP", ' ', 10, d91, 9999999, 'S', 9999999,
       Row(" 1", "BIG.ZIP", "05-Mar-91", " 9999999", "SENT", " 1", " 9999999"), 9999999},
      {"HUGE.ISO", ' ', 10, d91, 2000000000, 'S', 2000000000,
       Row(" 1", "HUGE.ISO", "05-Mar-91", " 2000000000", "SENT", " 1", " 1953125k"), 2000000000},
      {"AVERYLONGFILENAME.ZIP", ' ', 10, d91, 1, 'S', std::nullopt,
       Row(" 1", "AVERYLONGFILENA", "05-Mar-91", " 1", "NOT SENT", " 1", " none"), 0},
      // Aborted and duplicate replace either direction's status; a sent file
      // that credited nothing was not sent.
      {"A", 'A', 10, d91, 1, 'R', std::nullopt, Row(" 1", "A", "05-Mar-91", " 1", "ABORTED", " 1", " none"), 0},
      {"A", 'A', 10, d91, 1, 'S', std::nullopt, Row(" 1", "A", "05-Mar-91", " 1", "ABORTED", " 1", " none"), 0},
      {"A", 'D', 10, d91, 1, 'R', std::nullopt, Row(" 1", "A", "05-Mar-91", " 1", "DUPLICATE", " 1", " none"), 0},
      {"A", 'R', 10, d91, 1, 'R', std::nullopt, Row(" 1", "A", "05-Mar-91", " 1", "REFUSED", " 1", " none"), 0},
      {"A", 'R', 10, d91, 1, 'S', std::nullopt, Row(" 1", "A", "05-Mar-91", " 1", "NOT SENT", " 1", " none"), 0},
      {"A", 'X', 10, d91, 1, 'S', std::nullopt, Row(" 1", "A", "05-Mar-91", " 1", "NOT SENT", " 1", " none"), 0},
      {"A", ' ', 10, d91, -7, 'S', -7, Row(" 1", "A", "05-Mar-91", "-7", "SENT", " 1", "-7"), 0},
  };
  for (const auto& c : cases) {
    StartedCall f;
    // Starting from 100 shows that the line adds to the total and does not replace it.
    f.ctx.TransferBytes = 100;
    ShowReportLine(f.ctx, Transfer(c.name, c.direction, c.credited, c.result, c.cps, c.date, c.size));
    EXPECT_EQ(f.fossil.sent, c.line + "\n\r") << c.line;
    EXPECT_EQ(f.ctx.TransferBytes, 100 + c.counted) << c.line;
    // The number moves on for each case here, also for files that credited nothing.
    EXPECT_EQ(f.ctx.NextReportNumber, 2);
  }
}

TEST(Report, NumbersFollowEachOther) {
  StartedCall f{test::BbsTree(false)};
  for (int i = 0; i < 3; ++i) {
    ShowReportLine(f.ctx, Transfer("A", 'S', std::nullopt, ' ', 10, 0, 1));
  }
  // A line takes 74 bytes, 72 columns and the line end, so the next ones start at 74 and 148.
  EXPECT_EQ(f.fossil.sent.substr(0, 6), " 1    ");
  EXPECT_EQ(f.fossil.sent.substr(74, 6), " 2    ");
  EXPECT_EQ(f.fossil.sent.substr(148, 6), " 3    ");
}

TEST(Report, CountLine) {
  struct Case {
    std::int16_t lines;
    std::int32_t bytes;
    std::string text;
  };
  // Halves go to the even number: 1536 bytes are 1.5k and show as 2k, 2560 are 2.5k and also show
  // as 2k, 3584 are 3.5k and show as 4k. In the last row 39062.5 becomes 39062.
  const std::vector<Case> cases = {
      {0, 0, "No file transferred. "},
      {1, 12 * 1024, " 1 file (12k) transferred. "},
      {1, 0, " 1 file (0k) transferred. "},
      {3, 1536, " 3 files (2k) transferred. "},
      {2, 2560, " 2 files (2k) transferred. "},
      {2, 3584, " 2 files (4k) transferred. "},
      {2, 511, " 2 files (0k) transferred. "},
      // Past 32 MB the total is still true.
      {2, 40000000, " 2 files (39062k) transferred. "},
  };
  for (const auto& c : cases) {
    StartedCall f;
    // The field holds the number of the next line, so one more than the lines already shown.
    f.ctx.NextReportNumber = static_cast<std::int16_t>(c.lines + 1);
    f.ctx.TransferBytes = c.bytes;
    // Typed ahead for the key wait at the end of the summary.
    f.keyboard.Type("x");
    ShowSummary(f.ctx);
    // Thirteen bytes come before the text, a blank line of three and a colour of ten; the two
    // after it are the line end.
    EXPECT_EQ(f.fossil.sent.substr(0, 13 + c.text.size() + 2), " \n\r\x1b[1;35;40m" + c.text + "\n\r") << c.text;
  }
}

TEST(Report, TotalsLineAndItsRatio) {
  struct Case {
    std::int16_t uploads, upload_kb, downloads, download_kb;
    // Missing when the upload kilobytes are 0 or negative, whatever was downloaded.
    std::string ratio;  // empty: no ratio shown
  };
  const std::vector<Case> cases = {
      {2, 120, 9, 300, "2.5"}, {1, 3, 1, 100, "33.3"}, {1, 30, 1, 1, ".033"}, {0, 0, 4, 50, ""}, {1, -3, 4, 50, ""},
  };
  for (const auto& c : cases) {
    StartedCall f{test::BbsTree(false)};
    ExitInfoRecord& info = f.ctx.ExitInfo;
    info.SetCounter(ExitInfoRecord::kUploads, c.uploads);
    info.SetCounter(ExitInfoRecord::kUploadKb, c.upload_kb);
    info.SetCounter(ExitInfoRecord::kDownloads, c.downloads);
    info.SetCounter(ExitInfoRecord::kDownloadKb, c.download_kb);
    f.keyboard.Type("x");
    ShowSummary(f.ctx);
    std::string want = "Your Uploads: " + std::to_string(c.uploads) + " (" + std::to_string(c.upload_kb) +
                       "k) \xFE Downloads: " + std::to_string(c.downloads) + " (" + std::to_string(c.download_kb) +
                       "k) \xFE ";
    // Without a ratio the line still ends with the separator and its blank, and the line end
    // searched for below makes sure that nothing follows it.
    if (!c.ratio.empty()) want += "Ratio D/U: " + c.ratio;
    EXPECT_NE(f.fossil.sent.find("\n\r" + want + "\n\r"), std::string::npos) << want;
  }
}

TEST(Report, WholeSummaryForAnAnsiCaller) {
  StartedCall f;
  ExitInfoRecord& info = f.ctx.ExitInfo;
  info.SetCounter(ExitInfoRecord::kUploads, 2);
  info.SetCounter(ExitInfoRecord::kUploadKb, 120);
  info.SetCounter(ExitInfoRecord::kDownloads, 9);
  info.SetCounter(ExitInfoRecord::kDownloadKb, 300);
  f.ctx.NextReportNumber = 2;
  f.ctx.TransferBytes = 1536;
  f.keyboard.Type("x");

  ShowSummary(f.ctx);

  // Labels are in the first colour and values in the second. The switch back comes before the "k)"
  // has closed only in the sense that the unit belongs to the value: "120k" is coloured as one
  // piece.
  const std::string c3 = "\x1b[0;36;40m", c12 = "\x1b[1;31;40m";
  EXPECT_EQ(f.fossil.sent, " \n\r\x1b[1;35;40m 1 file (2k) transferred. \n\r \n\r" + c3 + "Your Uploads: " + c12 +
                               "2" + c3 + " (" + c12 + "120k" + c3 + ") \xFE Downloads: " + c12 + "9" + c3 + " (" +
                               c12 + "300k" + c3 + ") \xFE Ratio D/U: " + c12 + "2.5\n\r \n\r" + c3 + "Bye from " +
                               c12 + "Kestrix v" + std::string(kVersion) + "\xE1" + c3 + kFarewellCredit +
                               "\n\r \n\r\x1b[1;36;40m" +
                               "Press any key to continue ...\n\r");
  // The typed key was taken by the closing wait, so it cannot be read as input to something later.
  EXPECT_TRUE(f.keyboard.keys.empty());
}

}  // namespace
}  // namespace kx
