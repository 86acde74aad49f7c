/*
 * Checks the start-up readers of the host's files, run against an in-memory drive: a test writes
 * the raw bytes of a file, opens it by its DOS folder, and compares the decoded fields or the
 * error text. Exit info is read into a record and can be written back through the DosFile that the
 * read was given, so that file stays open between the two. Area records come one at a time from an
 * AreaFile that keeps its place between reads. The config and drop file tests centre on where the
 * bytes stop: some short files still give a value, others must throw RuntimeError.
 */
#include "hostdata/host_files.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/bytes.h"
#include "platform/runtime_error.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/drive.h"

namespace kx {
namespace {

// Members are built in the order they are declared, and both paths and dir are made from tmp, so
// tmp has to stay first. GoogleTest builds a new fixture for each test, so no test sees another's
// files.
class HostFiles : public ::testing::Test {
 protected:
  test::MemoryDrive tmp;
  DosPaths paths{Environment(), tmp.Files()};
  std::string dir = WithBackslash(tmp.Str());
};

TEST(FindSbbsDir, AppendsOneBackslash) {
  struct Row {
    std::string sbbs;
    std::string dir;
  };
  // A backslash is added only where none ends the value, and a host-style path gets a backslash
  // too, not a slash.
  const Row rows[] = {
      {"C:\\BBS", "C:\\BBS\\"},
      {"C:\\BBS\\", "C:\\BBS\\"},
      {"/srv/sbbs", "/srv/sbbs\\"},
  };
  for (const auto& r : rows) EXPECT_EQ(FindSbbsDir(Environment{{"SBBS", r.sbbs}}), r.dir) << r.sbbs;
}

TEST(FindSbbsDir, UnsetOrEmptyIsARunTimeErrorNamingTheSetting) {
  for (const Environment& env : {Environment(), Environment{{"SBBS", ""}}}) {
    try {
      FindSbbsDir(env);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find("SBBS"), std::string::npos) << e.what();
    }
  }
}

// The files start-up only reads are never made: a missing one is an error
// that says where it was looked for, and leaves no file behind.
TEST_F(HostFiles, MissingReadOnlyFilesAreErrorsAndNotCreated) {
  struct Row {
    const char* name;
    std::function<void()> open;
  };
  // Declared outside the table because the first lambda holds it by reference and runs later, in
  // the loop.
  DosFile file;
  const Row rows[] = {
      {"EXITINFO.BBS", [&] { ReadExitInfo(paths, dir, file); }},
      {"FLSEARCH.BBS", [&] { OpenAreaFile(paths, dir); }},
      {"CONFIG.BBS", [&] { ReadHostConfig(paths, dir); }},
      {"DORINFO1.DEF", [&] { OpenDropFile(paths, dir); }},
  };
  for (const auto& r : rows) {
    try {
      r.open();
      ADD_FAILURE() << r.name << ": no error";
    } catch (const RuntimeError& e) {
      // The message must carry both names of the file: the DOS path that was asked for and the
      // host path with the system's reason.
      const std::string message = e.what();
      EXPECT_NE(message.find(dir + r.name), std::string::npos) << message;
      EXPECT_NE(message.find((tmp / r.name) + ": No such file or directory"), std::string::npos) << message;
    }
    EXPECT_FALSE(tmp.Exists(r.name)) << r.name;
  }
}

TEST_F(HostFiles, ShortExitInfoIsPaddedWithZeros) {
  // The speed word is stored low byte first: 0x60, 0x09 is 0x0960, which is 2400.
  tmp.Write("EXITINFO.BBS", std::string("\x60\x09", 2));
  DosFile file;
  ExitInfoRecord rec = ReadExitInfo(paths, dir, file);
  EXPECT_EQ(rec.Speed(), 2400);
  EXPECT_EQ(rec.raw.size(), ExitInfoRecord::kSize);
  EXPECT_EQ(rec.raw.substr(2), std::string(ExitInfoRecord::kSize - 2, '\0'));
}

TEST_F(HostFiles, WriteBackKeepsTheTailOfALongerFile) {
  ExitInfoRecord stored = MakeExitInfo(2400, "JOHN DOE", "HOME", true, {1, 2, 3, 4}, 100, 5, 500);
  const std::string tail = "tail bytes beyond the record\x1a";
  tmp.Write("EXITINFO.BBS", stored.raw + tail);

  DosFile file;
  ExitInfoRecord rec = ReadExitInfo(paths, dir, file);
  EXPECT_EQ(rec.raw, stored.raw);
  rec.SetCounter(ExitInfoRecord::kUploads, 7);
  WriteExitInfo(file, rec);
  file.Close();

  std::string after = tmp.Read("EXITINFO.BBS");
  // An assertion that stops the test, since substr below throws if the file came back shorter than
  // a record.
  ASSERT_EQ(after.size(), ExitInfoRecord::kSize + tail.size());
  EXPECT_EQ(after.substr(ExitInfoRecord::kSize), tail);
  // Only the uploads word may differ from the stored bytes, so a write that disturbed another
  // field would show here.
  std::string expected = stored.raw;
  PutS16(expected, ExitInfoRecord::kUploads, 7);
  EXPECT_EQ(after.substr(0, ExitInfoRecord::kSize), expected);
}

TEST_F(HostFiles, WordsAboveSignedRange) {
  // Speed and security are unsigned on the BBS; the counters are signed.
  std::string raw(ExitInfoRecord::kSize, '\0');
  PutU16(raw, ExitInfoRecord::kSpeed, 38400);
  PutU16(raw, ExitInfoRecord::kSecurity, 65535);
  PutU16(raw, ExitInfoRecord::kUploads, 0x8000);
  PutU16(raw, ExitInfoRecord::kDownloadLimitKb, 40000);
  tmp.Write("EXITINFO.BBS", raw);

  DosFile file;
  ExitInfoRecord rec = ReadExitInfo(paths, dir, file);
  EXPECT_EQ(rec.Speed(), 38400);
  EXPECT_EQ(rec.Security(), 65535);
  // The same 16 bits read as signed: 0x8000 becomes -32768, and 40000 becomes 40000 - 65536 =
  // -25536.
  EXPECT_EQ(rec.Counter(ExitInfoRecord::kUploads), -32768);
  EXPECT_EQ(rec.DownloadLimitKb(), 40000 - 65536);

  std::string area = MakeFileArea("SYSOP", "C:\\SYSOP\\", 65535).raw;
  tmp.Write("FLSEARCH.BBS", area);
  AreaFile areas = OpenAreaFile(paths, dir);
  // Starts true so that the check below proves the read cleared it.
  bool at_end = true;
  EXPECT_EQ(ReadNextArea(areas, at_end).Security(), 65535);
  EXPECT_FALSE(at_end);
}

// The end is noticed only by a read that comes up short. After two full records a third read
// returns zeros with at_end set, while a partial record arrives zero-padded with at_end already
// set, so at_end alone does not mean the record is empty.
TEST_F(HostFiles, ReadNextAreaMakesOneReadPastTheLastFullRecord) {
  const FileAreaRecord a = MakeFileArea("ONE", "C:\\ONE\\", 10);
  const FileAreaRecord b = MakeFileArea("TWO", "C:\\TWO", 20);
  const std::string zeros(FileAreaRecord::kSize, '\0');

  struct Row {
    const char* what;
    std::string bytes;
    std::vector<std::string> records;  // every read until at_end, the last one at_end
  };
  std::string partial = b.raw.substr(0, 100);
  std::string padded = partial + std::string(FileAreaRecord::kSize - 100, '\0');
  const Row rows[] = {
      {"empty", "", {zeros}},
      {"two full records", a.raw + b.raw, {a.raw, b.raw, zeros}},
      {"a partial last record", a.raw + partial, {a.raw, padded}},
  };
  for (const auto& r : rows) {
    tmp.Write("FLSEARCH.BBS", r.bytes);
    AreaFile areas = OpenAreaFile(paths, dir);
    for (std::size_t i = 0; i < r.records.size(); ++i) {
      bool at_end = false;
      FileAreaRecord rec = ReadNextArea(areas, at_end);
      EXPECT_EQ(rec.raw, r.records[i]) << r.what << " read " << i;
      EXPECT_EQ(at_end, i + 1 == r.records.size()) << r.what << " read " << i;
    }
  }
}


TEST_F(HostFiles, HostConfigPortWordAndTextFolder) {
  tmp.Write("CONFIG.BBS", test::ConfigBytes(2, "C:\\SBBS\\TEXT"));
  HostConfig config = ReadHostConfig(paths, dir);
  EXPECT_EQ(config.port, 2);
  EXPECT_EQ(config.text_dir, "C:\\SBBS\\TEXT");

  std::string raw = test::ConfigBytes(-1, "");
  tmp.Write("CONFIG.BBS", raw);
  config = ReadHostConfig(paths, dir);
  EXPECT_EQ(config.port, -1);
  EXPECT_EQ(config.text_dir, "");
}

TEST_F(HostFiles, HostConfigFolderCutShortByTheEndOfTheFile) {
  std::string raw = test::ConfigBytes(1, "C:\\TXT");
  // The folder's length byte is at offset 422 and its text starts at 423. The file is cut to 426
  // bytes and the length claims 200, so only the three bytes "C:\" remain to be returned, without
  // an error.
  raw.resize(423 + 3);
  PutU8(raw, 422, 200);
  tmp.Write("CONFIG.BBS", raw);
  EXPECT_EQ(ReadHostConfig(paths, dir).text_dir, "C:\\");
}

TEST_F(HostFiles, ShortHostConfigIsARuntimeError) {
  struct Row {
    const char* what;
    std::string bytes;
  };
  // The second row fills offsets 0 to 421, so the length byte at 422 is the first one missing.
  // That is an error, unlike a folder text cut short after its length.
  const Row rows[] = {
      {"one byte", std::string("\x01", 1)},
      {"no length byte", std::string(422, '\x01')},
  };
  for (const auto& r : rows) {
    tmp.Write("CONFIG.BBS", r.bytes);
    try {
      ReadHostConfig(paths, dir);
      ADD_FAILURE() << r.what << ": no error";
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find((tmp / "CONFIG.BBS") + ": input past end of file"), std::string::npos)
          << e.what();
    }
  }
}

TEST_F(HostFiles, TimeLeftIsTheTwelfthLineAsItStands) {
  tmp.Write("DORINFO1.DEF", test::DropFileBytes("  37 "));
  DosFile drop = OpenDropFile(paths, dir);
  // The spaces around the number are kept; trimming or parsing is left to the caller.
  EXPECT_EQ(ReadTimeLeft(drop), "  37 ");

  tmp.Write("DORINFO1.DEF", test::DropFileBytes(""));
  drop = OpenDropFile(paths, dir);
  // A twelfth line that is present but empty is a valid result, not an error.
  EXPECT_EQ(ReadTimeLeft(drop), "");
}

TEST_F(HostFiles, DropFileMissingOrShortIsARuntimeError) {
  std::string full = test::DropFileBytes("37");
  // Cutting at the last "37" leaves just the lines before the time. Searching from the end avoids
  // stopping at an earlier "37" in the file.
  std::string eleven = full.substr(0, full.rfind("37"));
  // Byte 26 ends the text, so the "37" behind it must not be found even though its bytes are
  // there.
  std::string cut_by_ctrl_z = eleven + "\x1a" + "37\r\n";
  for (const std::string& bytes : {eleven, cut_by_ctrl_z}) {
    tmp.Write("DORINFO1.DEF", bytes);
    // Opening succeeds for both files; the error comes only when the missing line is read.
    DosFile drop = OpenDropFile(paths, dir);
    EXPECT_THROW(ReadTimeLeft(drop), RuntimeError);
  }
}

}  // namespace
}  // namespace kx
