// Whole calls on the sample BBS: Kestrix, the stand-in transfer program and
// a caller with a real rz and sz on the far end of the line, then every file
// the call should have changed, byte for byte.
#include <gtest/gtest.h>

#include "hostdata/records.h"
#include "platform/bytes.h"
#include "platform/version.h"
#include "tests/e2e/e2e_support.h"

namespace kx::e2e {
namespace {

constexpr char kMenuPrompt[] = "Please enter your selection (1-4): ";
constexpr char kRequestPrompt[] = "Please select file(s) to download (blank line to terminate):";
constexpr char kAnyKey[] = "Press any key to continue ...";
constexpr char kDescription[] = "Notes from the caller";

// Bytes that ZMODEM must escape, and the telnet and flow-control bytes.
std::string UploadBytes(std::size_t size) {
  std::string out(size, '\0');
  // As 7 is odd, each block of 256 bytes runs through all byte values, and i / 256 shifts every
  // block by one so that neighbours differ: byte 0 is 0, byte 1 is 7 and byte 256 is 1.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return out;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) {
    // A plain failure and not an ASSERT, which can only be used in functions that return nothing.
    // It tells a changed sample apart from a wrong result of the call.
    ADD_FAILURE() << "the sample no longer holds \"" << from << "\"";
    return text;
  }
  return text.replace(at, from.size(), to);
}

// The report line numbered `number`, as the caller's screen shows it last.
std::string ReportRow(const std::string& screen, int number) {
  // Padding the number to its column keeps row 1 from matching row 12.
  const std::string start = Fixed(" " + std::to_string(number), 6);
  std::string row;
  // A row is 72 characters long, which leaves out other text that begins with the same number.
  // Later matches replace earlier ones, and an empty string means that none was found.
  for (const auto& piece : ScreenPieces(Plain(screen)))
    if (piece.size() == 72 && piece.starts_with(start)) row = piece;
  return row;
}

// The values as printed: size and account carry the leading blank of their columns.
struct Row {
  int number;
  std::string file;
  std::string date;
  std::string size;
  std::string status;
  std::string account;
};

// Every column but the rate, which only has to be a rate.
void ExpectRow(const std::string& screen, const Row& r) {
  SCOPED_TRACE(r.file);
  const std::string row = ReportRow(screen, r.number);
  // Has to stop here, since substr(64) would throw on the empty row of a failed search.
  ASSERT_EQ(row.size(), 72u) << Caller::Printable(Plain(screen));
  // The first five columns are 6 + 15 + 12 + 11 + 12 = 56 wide, the rate takes the next 8, and the
  // account starts at 64.
  EXPECT_EQ(row.substr(0, 56), Fixed(" " + std::to_string(r.number), 6) + Fixed(r.file, 15) + Fixed(r.date, 12) +
                                   Fixed(r.size, 11) + Fixed(r.status, 12));
  EXPECT_EQ(row.substr(64), Fixed(r.account, 8));
  const std::string cps = row.substr(56, 8);
  EXPECT_EQ(cps[0], ' ') << cps;
  // atof skips the leading blank and gives 0 for text that is no number, so this also rejects a
  // rate column without digits.
  EXPECT_GT(std::atof(cps.c_str()), 0.0) << cps;
}

// Holds one sample board, one line of the kind under test and one caller. A test calls Start, then
// Request if it wants downloads, then Transfer, answers the prompts, and waits for the door to
// exit before it looks at the board's files. The helpers use ASSERT, which only leaves the helper,
// so tests wrap them in ASSERT_NO_FATAL_FAILURE to stop as well.
class WholeCall : public testing::TestWithParam<LineUse> {
 protected:
  WholeCall() : line_(GetParam(), tree_.Scratch().Str()) {
    test::WriteFile(tree_.Scratch() / "caller-out/notes.txt", UploadBytes(3000));
    // Read before the door starts; the checks afterwards apply the expected changes to these
    // copies.
    exit_before_ = tree_.Read("SBBS/EXITINFO.BBS");
    utils_before_ = tree_.Read("FILES/UTILS/FILES.BBS");
    games_before_ = tree_.Read("FILES/GAMES/FILES.BBS");
    uploads_before_ = tree_.Read("FILES/UPLOADS/FILES.BBS");
  }

  void SetUp() override {
    if (GetParam() == LineUse::Telnet && OnPath("telnet").empty()) GTEST_SKIP() << "no telnet client here";
  }

  void TearDown() override {
    // The output of the processes is printed only when a check has failed, to show how far the
    // call got.
    if (!HasFailure()) return;
    std::cerr << "door's errors:\n" << tree_.DoorErrors() << "\ncaller's programs:\n"
              << ReadFile(tree_.Scratch() / "caller.err") << "\nthe caller received:\n"
              << Caller::Printable(caller_.Received()) << "\n";
  }

  void Start(const std::vector<std::string>& args = {}) {
    door_ = tree_.StartDoor(line_, args);
    ASSERT_TRUE(line_.Connect(caller_));
  }

  // Menu choice 3 and one name per line, each echoed as the door stores it.
  void Request(const std::vector<std::pair<std::string, std::string>>& names) {
    ASSERT_TRUE(caller_.Expect(kMenuPrompt));
    caller_.Send("3");
    ASSERT_TRUE(caller_.Expect(kRequestPrompt));
    for (const auto& [typed, stored] : names) {
      // The prompt ends in a colour prefix, whose last byte is "m".
      ASSERT_TRUE(caller_.Expect("\x10 "));
      ASSERT_TRUE(caller_.Expect("m"));
      ASSERT_TRUE(caller_.Type(typed));
      ASSERT_TRUE(caller_.Key('\r'));
      // Waiting for the echoed name, in capitals with its twelve blanks, shows that the door has
      // taken this name before the next one is typed.
      ASSERT_TRUE(caller_.Expect(stored + std::string(12, ' ')));
    }
    // One more prompt, answered with a bare Enter, ends the list and leads back to the menu.
    ASSERT_TRUE(caller_.Expect("\x10 "));
    ASSERT_TRUE(caller_.Expect("m"));
    ASSERT_TRUE(caller_.Key('\r'));
    ASSERT_TRUE(caller_.Expect(kMenuPrompt));
  }

  // Menu choice 1; the caller receives what the stand-in announces, then
  // sends its uploads.
  void Transfer(const std::string& announced, const std::vector<std::string>& uploads) {
    ASSERT_TRUE(caller_.Key('1'));
    ASSERT_TRUE(caller_.Expect("Start BiModem on your end NOW!"));
    ASSERT_TRUE(caller_.Expect(announced));
    const std::string err = tree_.Scratch() / "caller.err";
    const bool relayed = line_.TerminalEnd();
    // A receiver is started only if files were announced; otherwise it would wait for a sender
    // that never starts. It has to finish before sz runs, as both use the same line.
    if (announced.starts_with("Sending")) {
      EXPECT_EQ(RunOnLine({"rz", "-b"}, tree_.Scratch() / "caller-in", caller_, relayed, err), 0);
    }
    std::vector<std::string> sz = {"sz", "-b"};
    sz.insert(sz.end(), uploads.begin(), uploads.end());
    EXPECT_EQ(RunOnLine(sz, tree_.Scratch() / "caller-out", caller_, relayed, err), 0);
  }

  // The arguments are the totals expected after the call, not the increases.
  void ExpectCredited(std::int16_t uploads, std::int16_t upload_kb, std::int16_t downloads, std::int16_t download_kb,
                      std::int16_t today_kb) {
    ExitInfoRecord expected{exit_before_};
    // The expected totals in the tests are worked out from these start values, so a changed sample
    // is reported here and not as wrong crediting.
    const std::pair<std::size_t, std::int16_t> sample[] = {
        {ExitInfoRecord::kUploads, 3},    {ExitInfoRecord::kUploadKb, 120},       {ExitInfoRecord::kDownloads, 12},
        {ExitInfoRecord::kDownloadKb, 300}, {ExitInfoRecord::kTodayDownloadKb, 20}};
    for (auto [offset, value] : sample) {
      ASSERT_EQ(expected.Counter(offset), value) << "the sample's caller changed";
    }
    expected.SetCounter(ExitInfoRecord::kUploads, uploads);
    expected.SetCounter(ExitInfoRecord::kUploadKb, upload_kb);
    expected.SetCounter(ExitInfoRecord::kDownloads, downloads);
    expected.SetCounter(ExitInfoRecord::kDownloadKb, download_kb);
    expected.SetCounter(ExitInfoRecord::kTodayDownloadKb, today_kb);
    // The whole record is compared, so a change outside the five counters fails too.
    EXPECT_EQ(tree_.Read("SBBS/EXITINFO.BBS"), expected.raw);
  }

  // What a call that sent TOOLS.ZIP and MAZE.ZIP and took NOTES.TXT with
  // `description` leaves in the BBS.
  void ExpectTwoDownloadsAndTheUpload(const std::string& description) {
    EXPECT_EQ(ReadFile(tree_.Scratch() / "caller-in/TOOLS.ZIP"), tree_.Read("FILES/UTILS/TOOLS.ZIP"));
    EXPECT_EQ(ReadFile(tree_.Scratch() / "caller-in/MAZE.ZIP"), tree_.Read("FILES/GAMES/MAZE.ZIP"));
    // The kilobyte totals below depend on these two sizes, 48 and 12 times 1024.
    EXPECT_EQ(tree_.Read("FILES/UTILS/TOOLS.ZIP").size(), 49152u);
    EXPECT_EQ(tree_.Read("FILES/GAMES/MAZE.ZIP").size(), 12288u);
    EXPECT_EQ(tree_.Read("FILES/UPLOADS/NOTES.TXT"), UploadBytes(3000));

    EXPECT_EQ(tree_.Read("FILES/UTILS/FILES.BBS"),
              Replaced(utils_before_, "TOOLS.ZIP    [3]Handy", "TOOLS.ZIP    [4]Handy"));
    // MAZE.ZIP had no counter in its list, so its first download puts one in front of the text.
    EXPECT_EQ(tree_.Read("FILES/GAMES/FILES.BBS"),
              Replaced(games_before_, "MAZE.ZIP     Find", "MAZE.ZIP     [1]Find"));
    // The upload is added at the end, and the lines before it stay as they were.
    EXPECT_EQ(tree_.Read("FILES/UPLOADS/FILES.BBS"),
              uploads_before_ + "NOTES.TXT    [0]" + Fixed(description, 42) + "\r\n");

    // 48 and 12 kilobytes down, 3000 bytes (2.93 kilobytes) up.
    ExpectCredited(4, 123, 14, 360, 80);
    std::vector<std::string> entries = BimodemEntries("JOHN DOE");
    entries.insert(entries.end(), {
                                      "Download-B C:\\FILES\\UTILS\\TOOLS.ZIP",
                                      "Download-B C:\\FILES\\GAMES\\MAZE.ZIP",
                                      "Upload-B C:\\FILES\\UPLOADS\\NOTES.TXT    ",
                                  });
    EXPECT_EQ(tree_.LogEntries(), entries);
    EXPECT_FALSE(tree_.Exists("SBBS/KESTRIX.ICL"));
    EXPECT_FALSE(tree_.Exists("SBBS/KESTRIX.IC0"));
  }

  SampleTree tree_;
  CallerLine line_;
  Caller caller_;
  std::unique_ptr<Process> door_;
  std::string exit_before_, utils_before_, games_before_, uploads_before_;
};

TEST_P(WholeCall, TwoDownloadsAndAnUploadAreCreditedEverywhere) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Request({{"tools.zip", "TOOLS.ZIP"}, {"maze.zip", "MAZE.ZIP"}}));
  // 49152 + 12288 = 61440 bytes.
  ASSERT_NO_FATAL_FAILURE(Transfer("Sending 2 files, 61440 bytes, by ZMODEM.\r\n", {"notes.txt"}));
  ASSERT_TRUE(caller_.Expect("Please describe NOTES.TXT    : "));
  ASSERT_TRUE(caller_.Type(kDescription));
  ASSERT_TRUE(caller_.Key('\r'));
  ASSERT_TRUE(caller_.Expect(kAnyKey));
  caller_.Send("x");
  ASSERT_TRUE(caller_.ReadToEnd());
  EXPECT_EQ(door_->Wait(), 0);
  // The error output must be empty or exactly the one note that UnconfinedNote allows for.
  EXPECT_EQ(tree_.DoorErrors(), UnconfinedNote() ? *UnconfinedNote() + "\n" : "");

  const std::string& screen = caller_.Received();
  EXPECT_NE(screen.find("Transfer Report"), std::string::npos);
  ExpectRow(screen, {1, "TOOLS.ZIP", ReportDate(tree_ / "FILES/UTILS/TOOLS.ZIP"), " 49152", "SENT", " 49152"});
  ExpectRow(screen, {2, "MAZE.ZIP", ReportDate(tree_ / "FILES/GAMES/MAZE.ZIP"), " 12288", "SENT", " 12288"});
  ExpectRow(screen, {3, "NOTES.TXT    ", ReportDate(tree_ / "FILES/UPLOADS/NOTES.TXT"), " 3000", "RECEIVED", " 3000"});
  const std::string plain = Plain(screen);
  // 49152 + 12288 + 3000 = 64440 bytes, or 62.93 kilobytes, rounded to 63.
  EXPECT_NE(plain.find(" 3 files (63k) transferred. "), std::string::npos);
  // 360 / 123 is 2.9268, which is cut to two decimals and not rounded to 2.93.
  EXPECT_NE(plain.find("Your Uploads: 4 (123k) \xFE Downloads: 14 (360k) \xFE Ratio D/U: 2.92"), std::string::npos);
  EXPECT_NE(plain.find("Bye from Kestrix v" + std::string(kVersion) + "\xE1"), std::string::npos);

  ExpectTwoDownloadsAndTheUpload(kDescription);
}

TEST_P(WholeCall, AHangUpAtTheDescriptionPromptKeepsEveryCredit) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Request({{"tools.zip", "TOOLS.ZIP"}, {"maze.zip", "MAZE.ZIP"}}));
  ASSERT_NO_FATAL_FAILURE(Transfer("Sending 2 files, 61440 bytes, by ZMODEM.\r\n", {"notes.txt"}));
  ASSERT_TRUE(caller_.Expect("Please describe NOTES.TXT    : "));
  // No Enter follows, so the door is still reading the description when the line drops.
  ASSERT_TRUE(caller_.Type("Half"));
  line_.HangUp();
  // A lost caller is a normal end for the door. Waiting for it also makes sure that the files
  // checked below are finished.
  EXPECT_EQ(door_->Wait(), 0);
  EXPECT_NE(tree_.DoorScreen().find("\xFE loss of carrier detected"), std::string::npos);

  ExpectTwoDownloadsAndTheUpload("Half");
}

// A caller's last bytes can come late over TCP (Nagle's algorithm against
// delayed acknowledgements): bytes 5, 30, 60 and 100 ms after its sender's
// closing "OO" never become a description, and what the caller types once
// the prompt is there is all kept.
TEST_P(WholeCall, StrayBytesAfterTheUploadsAreNoDescription) {
  if (GetParam() != LineUse::Listen) GTEST_SKIP() << "a TCP caller's own socket";
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(caller_.Expect(kMenuPrompt));
  // No names were requested, so nothing is sent to the caller and only the upload runs.
  ASSERT_NO_FATAL_FAILURE(Transfer("No files to send.\r\n", {"notes.txt"}));
  int sent_at = 0;
  for (const auto& [at, byte] : std::vector<std::pair<int, std::string>>{{5, "j"}, {30, "u"}, {60, "n"}, {100, "k\r"}}) {
    // The times count from the end of the transfer, so each pause is the difference to the one
    // before: 5, 25, 30 and 40 ms.
    Pause(std::chrono::milliseconds(at - sent_at));
    sent_at = at;
    // The last piece contains Enter, so bytes that were kept would complete a description and use
    // up the prompt.
    caller_.Send(byte);
  }
  ASSERT_TRUE(caller_.Expect("Please describe NOTES.TXT    : "));
  caller_.Send(std::string(kDescription) + "\r");
  ASSERT_TRUE(caller_.Expect(kAnyKey));
  caller_.Send("x");
  ASSERT_TRUE(caller_.ReadToEnd());
  EXPECT_EQ(door_->Wait(), 0);
  EXPECT_EQ(tree_.Read("FILES/UPLOADS/FILES.BBS"), uploads_before_ + "NOTES.TXT    [0]" + Fixed(kDescription, 42) + "\r\n");
}

// A name the board has no file for is reported beside the others and
// credits nothing.
TEST_P(WholeCall, ARequestTheBoardHasNoFileForIsReportedNotSent) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Request({{"nothere.zip", "NOTHERE.ZIP"}, {"tools.zip", "TOOLS.ZIP"}}));
  // Only TOOLS.ZIP is announced, although two names were requested.
  ASSERT_NO_FATAL_FAILURE(Transfer("Sending 1 file, 49152 bytes, by ZMODEM.\r\n", {"notes.txt"}));
  ASSERT_TRUE(caller_.Expect("Please describe NOTES.TXT    : "));
  ASSERT_TRUE(caller_.Key('\r'));
  ASSERT_TRUE(caller_.Expect(kAnyKey));
  caller_.Send("x");
  ASSERT_TRUE(caller_.ReadToEnd());
  EXPECT_EQ(door_->Wait(), 0);

  const std::string& screen = caller_.Received();
  // Dated the day of the request, as the notes were made today.
  EXPECT_EQ(ReportRow(screen, 1), Fixed(" 1", 6) + Fixed("NOTHERE.ZIP", 15) +
                                      Fixed(ReportDate(tree_.Scratch() / "caller-out/notes.txt"), 12) +
                                      Fixed(" 0", 11) + Fixed("NOT SENT", 12) + Fixed(" 0", 8) + Fixed(" none", 8))
      << Caller::Printable(Plain(screen));
  ExpectRow(screen, {2, "TOOLS.ZIP", ReportDate(tree_ / "FILES/UTILS/TOOLS.ZIP"), " 49152", "SENT", " 49152"});
  EXPECT_EQ(ReadFile(tree_.Scratch() / "caller-in/TOOLS.ZIP"), tree_.Read("FILES/UTILS/TOOLS.ZIP"));
  // 48 kilobytes down, 3000 bytes up, one download counted.
  ExpectCredited(4, 123, 13, 348, 68);
  std::vector<std::string> entries = BimodemEntries("JOHN DOE");
  entries.insert(entries.end(), {
                                    "Download-B C:\\FILES\\UTILS\\TOOLS.ZIP",
                                    "Upload-B C:\\FILES\\UPLOADS\\NOTES.TXT    ",
                                });
  EXPECT_EQ(tree_.LogEntries(), entries);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, WholeCall, testing::Values(LineUse::OpenPty, LineUse::Listen, LineUse::Telnet),
                         [](const auto& info) { return LineName(info.param); });

// A suite of its own, so that its test can run on the Listen line alone; the tests of WholeCall
// are not repeated for it.
class RejectList : public WholeCall {};

TEST_P(RejectList, AnUploadNamedLikeAFileOfAnyAreaIsADuplicate) {
  ASSERT_EQ(tree_.RunTolvex(), 0);
  // One folder to a line. The upload is compared with the files in all of them, not only with
  // those in the upload folder.
  EXPECT_EQ(tree_.Read("SBBS/KESTRIX.REJ"),
            "C:\\FILES\\UTILS\r\nC:\\FILES\\GAMES\r\nC:\\FILES\\UPLOADS\r\nC:\\FILES\\SYSOP\r\nC:\\FILES\\MEMBERS\r\n");

  const std::string chess_before = tree_.Read("FILES/GAMES/CHESS.ZIP");
  // The same name as a file in the games folder but in small letters and with other content; the
  // match must ignore case.
  test::WriteFile(tree_.Scratch() / "caller-out/chess.zip", UploadBytes(2000));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(caller_.Expect(kMenuPrompt));
  ASSERT_NO_FATAL_FAILURE(Transfer("No files to send.\r\n", {"chess.zip"}));
  // The summary follows the transfer directly, as an upload that was not taken is not asked about.
  ASSERT_TRUE(caller_.Expect(kAnyKey));
  caller_.Send("x");
  ASSERT_TRUE(caller_.ReadToEnd());
  EXPECT_EQ(door_->Wait(), 0);

  ExpectRow(caller_.Received(),
            {1, "CHESS.ZIP", ReportDate(tree_.Scratch() / "caller-out/chess.zip"), " 2000", "DUPLICATE", " none"});
  // The file is counted, but its 2000 bytes are not.
  EXPECT_NE(Plain(caller_.Received()).find(" 1 file (0k) transferred. "), std::string::npos);
  EXPECT_EQ(caller_.Received().find("Please describe"), std::string::npos);

  EXPECT_EQ(tree_.Read("FILES/GAMES/CHESS.ZIP"), chess_before);
  EXPECT_FALSE(tree_.Exists("FILES/UPLOADS/CHESS.ZIP"));
  // The refused upload must not leave a partly received file anywhere on the board.
  for (const auto& e : fs::recursive_directory_iterator(tree_.Root()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".bimodem")) << e.path();
  EXPECT_EQ(tree_.Read("FILES/UPLOADS/FILES.BBS"), uploads_before_);
  EXPECT_EQ(tree_.Read("FILES/GAMES/FILES.BBS"), games_before_);
  // Exactly the sample's start values: the duplicate changes no counter.
  ExpectCredited(3, 120, 12, 300, 20);
  std::vector<std::string> log = BimodemEntries("JOHN DOE");
  // The entry names the place where the upload would have gone, not the games folder where the
  // existing file lies.
  log.push_back("Kestrix: Upload-B C:\\FILES\\UPLOADS\\CHESS.ZIP from JOHN DOE refused: a file of that name is "
                "already there");
  EXPECT_EQ(tree_.LogEntries(), log);
  EXPECT_FALSE(tree_.Exists("SBBS/KESTRIX.ICL"));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, RejectList, testing::Values(LineUse::Listen),
                         [](const auto& info) { return LineName(info.param); });

}  // namespace
}  // namespace kx::e2e
