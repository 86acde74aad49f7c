/*
 * Tests how DOS paths become host paths. A drive letter is looked up in an Environment value as
 * DOS_DRIVE_ plus the letter, and the names below it are matched without regard to case against an
 * in-memory file system. Paths without a drive only have their separators turned, and an unmapped
 * drive raises an error that carries the DOS path.
 */
#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/runtime_error.h"
#include "tests/support/drive.h"

namespace kx {
namespace {

TEST(DosPaths, DrivesMapThroughTheirVariable) {
  test::MemoryDrive dir;
  dir.MakeDir("Sbbs/Files");
  dir.Write("Sbbs/Files/readme.TXT", "x");
  DosPaths paths(Environment({{"DOS_DRIVE_C", dir.Str()}}), dir.Files());

  struct Row {
    const char* dos;
    std::string host;
  };
  // Names that exist take the host's spelling. From the first missing name on, the DOS spelling is
  // kept, so C:\NOPE\X.TXT still gives a usable path.
  const Row rows[] = {
      {"C:\\SBBS\\FILES\\README.TXT", dir / "Sbbs/Files/readme.TXT"},
      {"c:/sbbs/files/readme.txt", dir / "Sbbs/Files/readme.TXT"},
      {"C:\\SBBS\\", dir / "Sbbs"},
      {"C:\\SBBS\\NEW.LOG", dir / "Sbbs/NEW.LOG"},  // a new file keeps the DOS spelling
      {"C:\\NOPE\\X.TXT", dir / "NOPE/X.TXT"},
  };
  for (const auto& r : rows) EXPECT_EQ(paths.ToHost(r.dos), r.host) << r.dos;
}

TEST(DosPaths, ExactSpellingWinsAndTheChoiceIsFixed) {
  test::MemoryDrive dir;
  dir.Write("files.bbs", "lower");
  dir.Write("FILES.BBS", "upper");
  dir.Write("Files.bbs", "mixed");
  DosPaths paths(Environment({{"DOS_DRIVE_D", dir.Str()}}), dir.Files());
  EXPECT_EQ(paths.ToHost("D:\\Files.bbs"), dir / "Files.bbs");
  // No file has this exact spelling, so all three match. Capitals sort before small letters, which
  // puts FILES.BBS first whatever the order of creation.
  EXPECT_EQ(paths.ToHost("D:\\fILES.BBS"), dir / "FILES.BBS");  // first in byte order
}

TEST(DosPaths, HostPathsAndRelativePaths) {
  MemoryFileSystem files;
  DosPaths paths{Environment(), files};
  EXPECT_EQ(paths.ToHost("/srv/sbbs\\EXITINFO.BBS"), "/srv/sbbs/EXITINFO.BBS");
  EXPECT_EQ(paths.ToHost("\\"), "/");
  EXPECT_EQ(paths.ToHost("FILES.BBS"), "FILES.BBS");
}

TEST(DosPaths, AnUnmappedDriveNamesTheDriveAndTheVariable) {
  MemoryFileSystem files;
  DosPaths paths{Environment(), files};
  try {
    paths.ToHost("E:\\FILES\\X");
    // Reached only if ToHost returned, so a missing error fails the test instead of passing
    // quietly.
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("DOS_DRIVE_E"), std::string::npos);
    EXPECT_EQ(e.DosPath(), "E:\\FILES\\X");
  }
}

TEST(DosPaths, WithBackslash) {
  // An empty folder becomes a lone backslash, and one that already ends in a backslash gets no
  // second.
  EXPECT_EQ(WithBackslash(""), "\\");
  EXPECT_EQ(WithBackslash("C:\\BBS"), "C:\\BBS\\");
  EXPECT_EQ(WithBackslash("C:\\BBS\\"), "C:\\BBS\\");
}

}  // namespace
}  // namespace kx
