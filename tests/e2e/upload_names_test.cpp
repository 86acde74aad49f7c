// A call whose uploads carry today's file names: the door credits exactly
// the files the transfer program stored, under the DOS names it gave them.
#include <gtest/gtest.h>

#include "hostdata/records.h"
#include "platform/bytes.h"
#include "tests/e2e/e2e_support.h"

namespace kx::e2e {
namespace {

// Sends seven files with real sz in one call, over a pseudo-terminal and over a listening socket,
// and expects four to be stored and three refused. The fixture holds the sample tree, the line and
// the caller that talks to the door. The upload list and the exit record are copied before the
// door starts, and the expected results are built from those copies. The files are compared only
// after the door has exited, when its writes are done.
constexpr char kMenuPrompt[] = "Please enter your selection (1-4): ";
constexpr char kAnyKey[] = "Press any key to continue ...";

class UploadNames : public testing::TestWithParam<LineUse> {
 protected:
  UploadNames() : line_(GetParam(), tree_.Scratch().Str()) {}

  void TearDown() override {
    if (!HasFailure()) return;
    std::cerr << "door's errors:\n" << tree_.DoorErrors() << "\ncaller's programs:\n"
              << ReadFile(tree_.Scratch() / "caller.err") << "\nthe caller received:\n"
              << Caller::Printable(caller_.Received()) << "\n";
  }

  // Declared before line_, whose constructor takes a path from this tree; members are built in
  // this order.
  SampleTree tree_;
  CallerLine line_;
  Caller caller_;
};

TEST_P(UploadNames, OnlyTheStoredUploadsAreCreditedUnderTheirDosNames) {
  // The reject list, so that the sample's CHESS.ZIP counts.
  ASSERT_EQ(tree_.RunTolvex(), 0);

  // Three of these are refused: ".profile", which has nothing before its dot, "chess.zip", whose
  // name is already taken, and "files.bbs", the name of the upload list itself.
  const std::vector<std::string> sent = {"my file.zip", "linux-6.1.tar.gz", ".profile", "r\xc3\xa9sum\xc3\xa9.txt",
                                         "chess.zip",   "files.bbs",        "GOOD.TXT"};
  // Spaces and inner dots are dropped and the base is cut to 8: "linux-6.1.tar" gives LINUX-61.
  // Each two-byte UTF-8 letter becomes a single underscore.
  const std::vector<std::string> stored = {"MYFILE.ZIP", "LINUX-61.GZ", "R_SUM_.TXT", "GOOD.TXT"};
  // At 1024 bytes each, every stored file adds exactly one to the kilobyte counter.
  for (const auto& name : sent) test::WriteFile(tree_.Scratch() / ("caller-out/" + name), std::string(1024, 'u'));
  const std::string uploads_before = tree_.Read("FILES/UPLOADS/FILES.BBS");
  const std::string exit_before = tree_.Read("SBBS/EXITINFO.BBS");

  auto door = tree_.StartDoor(line_);
  ASSERT_TRUE(line_.Connect(caller_));
  ASSERT_TRUE(caller_.Expect(kMenuPrompt));
  ASSERT_TRUE(caller_.Key('1'));
  ASSERT_TRUE(caller_.Expect("No files to send.\r\n"));
  ASSERT_TRUE(caller_.Expect("Now taking uploads by ZMODEM: start sending within 30 seconds.\r\n"));
  std::vector<std::string> sz = {"sz", "-b"};
  sz.insert(sz.end(), sent.begin(), sent.end());
  EXPECT_EQ(RunOnLine(sz, tree_.Scratch() / "caller-out", caller_, line_.TerminalEnd(),
                      tree_.Scratch() / "caller.err"),
            0);
  // The door asks for the stored ones only, in the order they came.
  for (const auto& name : stored) {
    ASSERT_TRUE(caller_.Expect("Please describe " + Fixed(name, 13) + ": "));
    ASSERT_TRUE(caller_.Type("about " + name));
    ASSERT_TRUE(caller_.Key('\r'));
  }
  ASSERT_TRUE(caller_.Expect(kAnyKey));
  caller_.Send("x");
  // Reading to the end first makes Received() the whole call, which the searches below rely on.
  ASSERT_TRUE(caller_.ReadToEnd());
  EXPECT_EQ(door->Wait(), 0);
  // Starts from the echo of the last description, so a prompt for a fifth file would be found.
  EXPECT_EQ(caller_.Received().find("Please describe", caller_.Received().find("about GOOD.TXT")), std::string::npos);

  std::string list = uploads_before;
  for (const auto& name : stored) {
    EXPECT_EQ(tree_.Read("FILES/UPLOADS/" + name), std::string(1024, 'u')) << name;
    // Each new line is 13 + 3 + 42 characters and CR LF, added after the old list, which must stay
    // as it was.
    list += Fixed(name, 13) + "[0]" + Fixed("about " + name, 42) + "\r\n";
  }
  const std::string up = "Upload-B C:\\FILES\\UPLOADS\\";
  std::vector<std::string> log = BimodemEntries("JOHN DOE");
  // All seven files are logged in the order sent. ".profile" appears under the name it was sent
  // with, the other refused ones under their DOS names.
  log.insert(log.end(), {
      up + "MYFILE.ZIP   ",
      up + "LINUX-61.GZ  ",
      "Kestrix: Upload-B \".profile\" from JOHN DOE refused",
      up + "R_SUM_.TXT   ",
      "Kestrix: " + up + "CHESS.ZIP from JOHN DOE refused: a file of that name is already there",
      "Kestrix: " + up + "FILES.BBS from JOHN DOE refused",
      up + "GOOD.TXT     ",
  });
  EXPECT_EQ(tree_.Read("FILES/UPLOADS/FILES.BBS"), list);
  EXPECT_EQ(tree_.LogEntries(), log);
  EXPECT_NE(Plain(caller_.Received()).find("DUPLICATE"), std::string::npos);

  // Four more uploads of one kilobyte each, nothing else.
  ExitInfoRecord expected{exit_before};
  expected.SetCounter(ExitInfoRecord::kUploads, static_cast<std::int16_t>(expected.Counter(ExitInfoRecord::kUploads) + 4));
  // The three refused files, 3 KB in all, must not count here.
  expected.SetCounter(ExitInfoRecord::kUploadKb,
                      static_cast<std::int16_t>(expected.Counter(ExitInfoRecord::kUploadKb) + 4));
  // Compares the raw record, so a change to any other field fails too.
  EXPECT_EQ(tree_.Read("SBBS/EXITINFO.BBS"), expected.raw);
  // Walks the whole tree, so a leftover is found in whichever directory it lies.
  for (const auto& e : fs::recursive_directory_iterator(tree_.Root()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".bimodem")) << e.path();
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, UploadNames, testing::Values(LineUse::OpenPty, LineUse::Listen),
                         [](const auto& info) { return LineName(info.param); });

}  // namespace
}  // namespace kx::e2e
