/*
 * Runs BuildRejectList in process over an in-memory drive and checks the screen bytes, the list
 * file and what else is left in the SBBS folder. The RejectLine tests cover how one area record
 * becomes one line; the fixture tests lay down an FLSEARCH.BBS, or leave it out, and then run the
 * whole build. Several of them plant an old KESTRIX.REJ first, because a run must either replace
 * that list completely or not touch it.
 */
#include "rejlist/reject_list.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/bytes.h"
#include "platform/fakes/fakes.h"
#include "platform/runtime_error.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/drive.h"

namespace kx {
namespace {

// The head appears before any area is read, so even a run over an empty area file shows it. The
// rule is 79 raw 0xC4 bytes, since the fake screen keeps code page bytes unconverted.
const std::string kHead =
    "\x1b[0;1;36;40m"
    "\r\n"
    "SuperBBS - Tolvex v0.01  lists each file area folder so no upload comes in twice\r\n"
    "\x1b[1;33m"
    "Creates a reject-file for BiModem and Kestrix to prevent duplicate uploads\r\n"
    "\x1b[22;32m" +
    std::string(79, '\xc4') + "\r\n" + "\x1b[22;37m";

// Overwrites only the length byte and leaves the path text behind it, so a test can make a record
// whose length disagrees with its contents. The record is taken by value, so the caller's copy
// stays as it was.
FileAreaRecord WithPathLength(FileAreaRecord area, std::uint8_t length) {
  PutU8(area.raw, FileAreaRecord::kPath, length);
  return area;
}

class RejectList : public ::testing::Test {
 protected:
  RejectList() { dir.MakeDir("SBBS"); }

  // `cut` takes bytes off the end of the file to leave a broken last record. It must not exceed
  // the file's size: the unsigned subtraction would wrap and nothing would be cut.
  void Areas(const std::vector<FileAreaRecord>& areas, std::size_t cut = 0) {
    std::string bytes = test::AreaFileBytes(areas);
    dir.Write("SBBS/FLSEARCH.BBS", bytes.substr(0, bytes.size() - cut));
  }
  int Run() { return BuildRejectList(paths, env, screen); }
  std::string List() const { return dir.Read("SBBS/KESTRIX.REJ"); }
  // Compared as a whole set, this also catches a work file left behind or a second list under
  // another spelling.
  std::set<std::string> SbbsFiles() const {
    std::set<std::string> names;
    for (const auto& [name, bytes] : dir.FilesBelow("SBBS")) names.insert(name);
    return names;
  }

  // The order matters: `env` takes its drive path from `dir`, and `paths` is built from both.
  test::MemoryDrive dir;
  Environment env{{{"SBBS", "C:\\SBBS"}, {"DOS_DRIVE_C", dir.Str()}}};
  DosPaths paths{env, dir.Files()};
  FakeScreen screen;
};

TEST(RejectLine, DropsOneFinalBackslash) {
  auto line = [](std::string_view path) { return RejectLine(MakeFileArea("A", path, 0)); };
  EXPECT_EQ(line("C:\\FILES\\UPLOADS\\"), "C:\\FILES\\UPLOADS");
  EXPECT_EQ(line("C:\\FILES\\UPLOADS"), "C:\\FILES\\UPLOADS");
  // A lone backslash gives an empty line, which is not the same as the missing value that a zero
  // length gives.
  EXPECT_EQ(line("\\"), "");
  EXPECT_EQ(line("C:\\X\\\\"), "C:\\X\\");
  EXPECT_EQ(line("A"), "A");
}

TEST(RejectLine, LengthBytesAtAndBeyondTheArea) {
  // 77 P's, a Q and a backslash make 79 bytes, which fills the path area exactly. Length 79
  // therefore still drops the backslash and leaves 78.
  const std::string full = std::string(77, 'P') + "Q\\";
  FileAreaRecord area = MakeFileArea("A", full, 0);
  EXPECT_EQ(RejectLine(WithPathLength(area, 79)), full.substr(0, 78));
  // Beyond the area: all 79 bytes, the final backslash and any filler kept.
  EXPECT_EQ(RejectLine(WithPathLength(area, 80)), full);
  EXPECT_EQ(RejectLine(WithPathLength(area, 255)), full);
  // The path has 6 characters, so reading the whole area adds 73 spaces of filler to reach 79.
  FileAreaRecord padded = WithPathLength(MakeFileArea("A", "C:\\UP\\", 0), 200);
  EXPECT_EQ(RejectLine(padded), "C:\\UP\\" + std::string(73, ' '));
  EXPECT_EQ(RejectLine(WithPathLength(area, 0)), std::nullopt);
}

TEST_F(RejectList, ScreenAndListOfAThreeAreaRun) {
  // The numeric arguments differ widely between the areas, yet all three must be listed: none of
  // these values keeps an area out. The 0x81 byte in the third name must reach the screen
  // unchanged.
  Areas({MakeFileArea("Uploads", "C:\\FILES\\UPLOADS\\", 0),
         MakeFileArea("Sysop only", "C:\\FILES\\SYSOP", 65535, {255, 255, 255, 255}, 255),
         MakeFileArea("Spiele f\x81r Kinder", "D:\\GAMES\\", 32768, {1, 0, 0, 128}, 10)});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(screen.out, kHead +
                            "\xfe Entry for Area Uploads has been written\r\n"
                            "\xfe Entry for Area Sysop only has been written\r\n"
                            "\xfe Entry for Area Spiele f\x81r Kinder has been written\r\n");
  EXPECT_EQ(List(), "C:\\FILES\\UPLOADS\r\nC:\\FILES\\SYSOP\r\nD:\\GAMES\r\n");
  EXPECT_EQ(SbbsFiles(), (std::set<std::string>{"FLSEARCH.BBS", "KESTRIX.REJ"}));
}

TEST_F(RejectList, AMissingAreaFileIsAnErrorThatLeavesTheOldList) {
  dir.Write("SBBS/KESTRIX.REJ", "C:\\OLD\r\n");
  EXPECT_THROW(Run(), RuntimeError);
  EXPECT_FALSE(dir.Exists("SBBS/FLSEARCH.BBS"));
  EXPECT_EQ(List(), "C:\\OLD\r\n");
  EXPECT_FALSE(dir.Exists("SBBS/KESTRIX.RJ$"));
}

// Unlike a missing area file, an empty one is a valid input: the run succeeds and the old entries
// go.
TEST_F(RejectList, AnEmptyAreaFileGivesAnEmptyList) {
  dir.Write("SBBS/KESTRIX.REJ", "C:\\OLD\r\n");
  dir.Write("SBBS/FLSEARCH.BBS", "");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(screen.out, kHead);
  EXPECT_EQ(List(), "");
}

TEST_F(RejectList, AFinalPartialRecordWritesNothing) {
  // Cutting all but 200 bytes of the last record leaves two whole records and a fragment. The
  // fragment ends the run quietly, with status 0 and no mention of its area.
  Areas({MakeFileArea("One", "C:\\ONE\\", 0), MakeFileArea("Two", "C:\\TWO", 0), MakeFileArea("Three", "C:\\THREE", 0)},
        FileAreaRecord::kSize - 200);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(List(), "C:\\ONE\r\nC:\\TWO\r\n");
  EXPECT_EQ(screen.out.find("Three"), std::string::npos);
}

TEST_F(RejectList, AnAreaWithoutAFolderIsSkippedAndTheRunGoesOn) {
  Areas({MakeFileArea("First", "C:\\FIRST\\", 0), WithPathLength(MakeFileArea("Broken", "C:\\LOST\\", 0), 0),
         MakeFileArea("Last", "C:\\LAST", 0)});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(List(), "C:\\FIRST\r\nC:\\LAST\r\n");
  EXPECT_EQ(screen.out, kHead +
                            "\xfe Entry for Area First has been written\r\n"
                            "\xfe Area Broken has no folder and was skipped\r\n"
                            "\xfe Entry for Area Last has been written\r\n");
}

TEST_F(RejectList, TheOldListIsReplacedWholeNotRewrittenInPlace) {
  Areas({MakeFileArea("New", "C:\\NEW\\", 0)});
  // The lower-case name checks that the existing file is found whatever its case, and that the new
  // list keeps that spelling.
  dir.Write("SBBS/kestrix.rej", "C:\\OLD\r\n");
  // A reader that has the old list open keeps reading the old list.
  const std::unique_ptr<MemoryFileSystem> other = dir.Files().OtherProcess();
  const int reader = other->Open(dir / "SBBS/kestrix.rej", open_flag::kRead, 0);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(Run(), 0);
  char buf[32] = {};
  // The old list is 8 bytes, 6 of path and 2 of line end. The zeroed buffer ends the string for
  // the comparison below.
  EXPECT_EQ(other->ReadAt(reader, 0, buf), 8);
  EXPECT_EQ(std::string(buf), "C:\\OLD\r\n");
  EXPECT_EQ(dir.Read("SBBS/kestrix.rej"), "C:\\NEW\r\n");
  EXPECT_EQ(SbbsFiles(), (std::set<std::string>{"FLSEARCH.BBS", "kestrix.rej"}));
}

TEST_F(RejectList, AFailedRunLeavesTheOldListAlone) {
  Areas({MakeFileArea("New", "C:\\NEW\\", 0)});
  dir.Write("SBBS/KESTRIX.REJ", "C:\\OLD\r\n");
  // A folder under the work file's name makes the run fail before the old list can be replaced.
  dir.MakeDir("SBBS/KESTRIX.RJ$");
  EXPECT_THROW(Run(), RuntimeError);
  EXPECT_EQ(List(), "C:\\OLD\r\n");

  // No DOS_DRIVE_Q is set, so this folder has no place on the host.
  env.Set("SBBS", "Q:\\SBBS");
  EXPECT_THROW(Run(), RuntimeError);
}

}  // namespace
}  // namespace kx
