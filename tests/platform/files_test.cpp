/*
 * Exercises DosFile and the rename helper on a drive in memory. The tests cover what each open
 * mode does to missing and existing files, reads by record and by line, and the wording of errors.
 * The last ones set a size limit or the free space on the fake file system after opening, so that
 * a write fails part way, and then check that the old content stands.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include "platform/runtime_error.h"
#include "tests/support/drive.h"

namespace kx {
namespace {

// Each test gets a fresh fixture and so an empty drive. dir has to come before paths, which is
// built from it.
class Files : public ::testing::Test {
 protected:
  test::MemoryDrive dir;
  DosPaths paths{Environment({{"DOS_DRIVE_C", dir.Str()}}), dir.Files()};
};

TEST_F(Files, WritingModesCreateAMissingFile) {
  for (OpenMode mode : {OpenMode::Random, OpenMode::Binary, OpenMode::Output, OpenMode::Append}) {
    // The mode's number goes into the name, so each mode meets a file that does not exist yet.
    std::string name = "NEW" + std::to_string(static_cast<int>(mode)) + ".DAT";
    DosFile f(paths, "C:\\" + name, mode);
    EXPECT_TRUE(dir.Exists(name));
  }
  // Input needs an existing file, and no mode makes up for a missing folder.
  EXPECT_THROW(DosFile(paths, "C:\\MISSING.TXT", OpenMode::Input), RuntimeError);
  EXPECT_THROW(DosFile(paths, "C:\\NOFOLDER\\X.DAT", OpenMode::Output), RuntimeError);
}

TEST_F(Files, UpdateWritesAnExistingFileInPlace) {
  dir.Write("REC.DAT", "abcdef");
  DosFile f(paths, "C:\\REC.DAT", OpenMode::Update);
  // Offsets count from 0, so "XY" replaces "cd", and the bytes around it and the length stay.
  f.WriteAt(2, "XY");
  f.Close();
  EXPECT_EQ(dir.Read("REC.DAT"), "abXYef");
}

TEST_F(Files, ARenameIfFreeNeverReplacesAFile) {
  dir.Write("A.LOG", "a");
  dir.Write("B.LOG", "b");
  // A taken target is an ordinary answer, false, with both files untouched. A missing source,
  // tried at the end, is an error.
  EXPECT_FALSE(RenameDosFileIfFree(paths, "C:\\A.LOG", "C:\\B.LOG"));
  EXPECT_EQ(dir.Read("A.LOG"), "a");
  EXPECT_EQ(dir.Read("B.LOG"), "b");
  EXPECT_TRUE(RenameDosFileIfFree(paths, "C:\\A.LOG", "C:\\C.LOG"));
  EXPECT_FALSE(dir.Exists("A.LOG"));
  EXPECT_EQ(dir.Read("C.LOG"), "a");
  EXPECT_THROW(RenameDosFileIfFree(paths, "C:\\A.LOG", "C:\\D.LOG"), RuntimeError);
}

TEST_F(Files, OutputEmptiesAndAppendAdds) {
  dir.Write("LOG.TXT", "old\r\n");
  { DosFile(paths, "C:\\LOG.TXT", OpenMode::Append).WriteLine("new"); }
  EXPECT_EQ(dir.Read("LOG.TXT"), "old\r\nnew\r\n");
  {
    // The file is emptied once, on opening, and the two writes then follow each other without a
    // line end: "ab", not "b".
    DosFile f(paths, "C:\\LOG.TXT", OpenMode::Output);
    f.Write("a");
    f.Write("b");
  }
  EXPECT_EQ(dir.Read("LOG.TXT"), "ab");
}

TEST_F(Files, ShortRecordReadsArePaddedWithZeros) {
  dir.Write("R.DAT", "abc");
  DosFile f(paths, "C:\\R.DAT", OpenMode::Random);
  bool at_end = false;
  EXPECT_EQ(f.ReadRecord(0, 3, at_end), "abc");
  EXPECT_FALSE(at_end);
  // The first argument is a byte offset, not a record number: from offset 1 only "bc" is left, and
  // two zeros fill the four bytes. The read before it ended exactly at the file's end and did not
  // count as past it.
  EXPECT_EQ(f.ReadRecord(1, 4, at_end), std::string("bc\0\0", 4));
  EXPECT_TRUE(at_end);
  EXPECT_EQ(f.ReadRecord(10, 2, at_end), std::string(2, '\0'));
  EXPECT_TRUE(at_end);
}

TEST_F(Files, LineReadsEndAtCtrlZAndFailPastTheEnd) {
  // The literal is split after \x1a because the a of "after" is a hex digit and would join the
  // escape.
  dir.Write("T.TXT", std::string("one\r\ntwo;\r\n\r\nlast\x1a" "after\r\n"));
  DosFile f(paths, "C:\\T.TXT", OpenMode::Input);
  std::vector<std::string> lines;
  while (!f.AtEnd()) lines.push_back(f.ReadLine());
  // The empty third line is kept, the semicolon is plain text, and "after" is not seen because
  // Ctrl-Z ends the file.
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two;", "", "last"}));
  EXPECT_THROW(f.ReadLine(), RuntimeError);
}

TEST_F(Files, AFinalLineWithoutLineEndIsRead) {
  dir.Write("T.TXT", "a\r\nb");
  DosFile f(paths, "C:\\T.TXT", OpenMode::Input);
  EXPECT_EQ(f.ReadLine(), "a");
  EXPECT_EQ(f.ReadLine(), "b");
  EXPECT_TRUE(f.AtEnd());
}

TEST_F(Files, ErrorsNameTheDosPathTheHostPathAndTheReason) {
  dir.MakeDir("SUB");
  struct Row {
    const char* dos;
    OpenMode mode;
    std::string host, reason;
  };
  const Row rows[] = {
      {"C:\\MISSING.TXT", OpenMode::Input, dir / "MISSING.TXT", "No such file or directory"},
      {"C:\\MISSING.TXT", OpenMode::Update, dir / "MISSING.TXT", "No such file or directory"},
      {"C:\\NOFOLDER\\NEW.TXT", OpenMode::Output, dir / "NOFOLDER/NEW.TXT", "No such file or directory"},
      {"C:\\SUB", OpenMode::Input, dir / "SUB", "Is a directory"},
  };
  for (const auto& r : rows) {
    try {
      // The constructor has to throw, so the next line runs only when an open wrongly succeeded.
      DosFile opened(paths, r.dos, r.mode);
      ADD_FAILURE() << r.dos;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.DosPath(), r.dos);
      EXPECT_EQ(std::string(e.what()), "cannot open " + r.host + ": " + r.reason + "; DOS path: " + r.dos);
    }
  }
  // Neither Input nor Update may leave an empty file behind when it fails.
  EXPECT_FALSE(dir.Exists("MISSING.TXT"));
}

// A record rewritten in place that a size limit cuts short is put back as
// it was, never left half old and half new.
TEST_F(Files, ARewriteCutShortLeavesTheOldRecord) {
  // Ten bytes at offset 2 would end at 12, so every limit here is too small, including 10, where
  // the old length still fits and only the growth fails.
  for (std::int64_t limit : {0, 3, 7, 9, 10}) {
    dir.Write("REC.DAT", "0123456789");
    DosFile f(paths, "C:\\REC.DAT", OpenMode::Update);
    dir.Files().SetFileSizeLimit(limit);
    EXPECT_THROW(f.RewriteAt(2, "abcdefghij"), RuntimeError) << limit;
    // The limit is lifted so that the next round can write its starting content.
    dir.Files().SetFileSizeLimit(std::nullopt);
    EXPECT_EQ(dir.Read("REC.DAT"), "0123456789") << limit;
  }
}

TEST_F(Files, AFullDiskIsARunTimeErrorAndLeavesNoPartOfTheLine) {
  dir.Write("LOG.TXT", "old\r\n");
  DosFile f(paths, "C:\\LOG.TXT", OpenMode::Append);
  // The line and its CR LF need 12 bytes and only 3 are free, so a partial write has to be taken
  // back.
  dir.Files().SetFreeBytes(3);
  EXPECT_THROW(f.WriteLine("a new line"), RuntimeError);
  EXPECT_EQ(dir.Read("LOG.TXT"), "old\r\n");
}

}  // namespace
}  // namespace kx
