/*
 * Feeds hand-built area records through the file-area scan inside a fake door and checks which of
 * them a caller gets. RunScan puts the caller's rights into the session, runs ScanAreas on the
 * opened files and returns both of its results: the paths written to KESTRIX.DIR and the names
 * kept in the session. The tests vary the access rule, the shape of the stored records, their
 * number and the /A prefix, which reaches the scan through the command tail.
 */
#include "door/session/areas.h"

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/runtime_error.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/started_call.h"

namespace kx {
namespace {

using test::FakeCall;

struct Caller {
  std::uint16_t security = 100;
  std::array<std::uint8_t, 4> flags = {0, 0, 0, 0};
  std::uint8_t access_byte = 0;
};

struct Scan {
  std::string area_list;  // KESTRIX.DIR as written
  std::vector<std::string> names;
};

// Runs the scan over the given FLSEARCH.BBS bytes for a caller and a tail.
Scan RunScan(const std::string& area_bytes, const Caller& caller, const std::string& tail = {}) {
  FakeCall door({}, tail);
  door.drive.Write("FLSEARCH.BBS", area_bytes);
  door.ctx.CallerSecurity = caller.security;
  // CallerFlags counts from 1 and the array here from 0, so flags[0] lands in CallerFlags[1].
  for (std::size_t k = 1; k <= 4; ++k) door.ctx.CallerFlags[k] = caller.flags[k - 1];
  // The access byte has to be planted in the raw exit record, since that is where the scan finds
  // it.
  PutU8(door.ctx.ExitInfo.raw, ExitInfoRecord::kAccessByte, caller.access_byte);

  const std::string dir = "C:\\";
  AreaFile areas = OpenAreaFile(door.paths, dir);
  DosFile area_list(door.paths, dir + "KESTRIX.DIR", OpenMode::Output);
  ScanAreas(door.ctx, areas, area_list);
  // The list is closed before it is read back, so the checks see the finished file.
  area_list.Close();
  return {door.drive.Read("KESTRIX.DIR"), door.ctx.AreaNames};
}

// An area is listed when the caller's security and access byte are at least the area's and every
// flag bit it asks for is set. Asked for 05h, a caller with 07h has both bits, while 04h lacks bit
// 0. Compared as signed words, 65535 would be -1 and the sysop's area would open to security 100.
TEST(ScanAreas, AccessRule) {
  struct Row {
    const char* what;
    FileAreaRecord area;
    Caller caller;
    bool listed;
  };
  const Row rows[] = {
      {"all equal", MakeFileArea("A", "C:\\A", 100, {1, 2, 3, 4}, 9), {100, {1, 2, 3, 4}, 9}, true},
      {"security too low", MakeFileArea("A", "C:\\A", 101), {100, {}, 0}, false},
      {"flag 05h, caller 07h", MakeFileArea("A", "C:\\A", 0, {0, 0x05, 0, 0}), {100, {0, 0x07, 0, 0}, 0}, true},
      {"flag 05h, caller 04h", MakeFileArea("A", "C:\\A", 0, {0, 0x05, 0, 0}), {100, {0, 0x04, 0, 0}, 0}, false},
      {"flag 80h in byte 4", MakeFileArea("A", "C:\\A", 0, {0, 0, 0, 0x80}), {100, {0xFF, 0xFF, 0xFF, 0x7F}, 0}, false},
      {"area flags 0 ask nothing", MakeFileArea("A", "C:\\A", 0), {0, {}, 0}, true},
      {"access byte above", MakeFileArea("A", "C:\\A", 0, {}, 200), {100, {}, 100}, false},
      {"access byte below, unsigned", MakeFileArea("A", "C:\\A", 0, {}, 100), {100, {}, 200}, true},
      // Security levels are unsigned: 65535 is the sysop's.
      {"sysop area, ordinary caller", MakeFileArea("A", "C:\\A", 65535), {100, {}, 0}, false},
      {"sysop area, sysop", MakeFileArea("A", "C:\\A", 65535), {65535, {}, 0}, true},
      {"ordinary area, sysop", MakeFileArea("A", "C:\\A", 0), {65535, {}, 0}, true},
      {"40000 against 32768", MakeFileArea("A", "C:\\A", 40000), {32768, {}, 0}, false},
  };
  for (const auto& r : rows) {
    Scan scan = RunScan(r.area.raw, r.caller);
    EXPECT_EQ(scan.names.size(), r.listed ? 1u : 0u) << r.what;
    EXPECT_EQ(scan.area_list, r.listed ? "C:\\A\r\n" : "") << r.what;
  }
}

// The record asks for nothing, so the first check passes it. The last argument alone, true when
// the read met the end of the file, turns it away in the second.
TEST(ScanAreas, TheReadAtTheEndIsNeverAccessible) {
  FakeCall door;
  FileAreaRecord zeros;
  EXPECT_TRUE(AreaAccessible(door.ctx, zeros, false));
  EXPECT_FALSE(AreaAccessible(door.ctx, zeros, true));
}

TEST(ScanAreas, AreaListIsThePathsAsStored) {
  FileAreaRecord long_path = MakeFileArea("Long", std::string(79, 'P'), 0);
  // The length byte now claims 200 characters, but the list is to hold just the 79 that were
  // stored.
  PutU8(long_path.raw, FileAreaRecord::kPath, 200);  // the whole area
  FileAreaRecord no_name = MakeFileArea("", "D:\\NONAME", 0);
  FileAreaRecord partial = MakeFileArea("Partial", "C:\\PART", 0);
  // The file ends in the first 200 bytes of a record, and this partial one must add neither a path
  // nor a name.
  const std::string bytes = test::AreaFileBytes({MakeFileArea("Up", "c:\\files\\up\\", 0), long_path, no_name}) +
                            partial.raw.substr(0, 200);

  Scan scan = RunScan(bytes, Caller{});
  EXPECT_EQ(scan.area_list, "c:\\files\\up\\\r\n" + std::string(79, 'P') + "\r\nD:\\NONAME\r\n");
  // An area without a name still takes its place as an empty string, which keeps names and listed
  // paths in step.
  EXPECT_EQ(scan.names, (std::vector<std::string>{"Up", "Long", ""}));

  EXPECT_EQ(RunScan("", Caller{}).area_list, "");
}

TEST(ScanAreas, EveryUsableAreaIsKeptBeyondTwoHundred) {
  std::vector<FileAreaRecord> areas;
  std::string expected;
  for (int i = 1; i <= 250; ++i) {
    std::string path = "C:\\AREA" + std::to_string(i);
    areas.push_back(MakeFileArea("Area " + std::to_string(i), path, 0));
    expected += path + "\r\n";
  }
  Scan scan = RunScan(test::AreaFileBytes(areas), Caller{});
  EXPECT_EQ(scan.area_list, expected);
  // An assertion, not an expectation, because back() on an empty vector is undefined.
  ASSERT_EQ(scan.names.size(), 250u);
  EXPECT_EQ(scan.names.back(), "Area 250");
}

TEST(ScanAreas, PathPrefixSwitch) {
  // The filler of a short path's area is part of what the prefix sees.
  FileAreaRecord filler = MakeFileArea("Filler", "C:\\AB", 0);
  // Skips the length byte and the five characters of C:\AB, so the bytes read C:\ABcdef while the
  // length stays 5. The prefix C:\ABCD therefore matches, in either case.
  filler.raw.replace(FileAreaRecord::kPath + 1 + 5, 4, "cdef");

  const std::vector<FileAreaRecord> areas = {
      MakeFileArea("Files", "c:\\files\\up\\", 65535, {0xFF, 0, 0, 0}, 255),
      MakeFileArea("FilesX", "C:\\FILESX", 0),
      MakeFileArea("Other", "D:\\FILES", 0),
      filler,
  };
  const std::string bytes = test::AreaFileBytes(areas);

  struct Row {
    std::string tail;
    std::vector<std::string> names;
  };
  // The prefix is compared as plain text, so C:\FILES also takes in C:\FILESX. A bare /A gives an
  // empty prefix, which matches every area.
  const Row rows[] = {
      {"/A C:\\FILES /N", {"Files", "FilesX"}},  // access rights are not asked
      {"/a c:\\files", {"Files", "FilesX"}},
      {"/A C:\\ABCD", {"Filler"}},
      {"/A C:\\ABX", {}},
      {"/A", {"Files", "FilesX", "Other", "Filler"}},
      {"/N/A/T", {}},  // the value is "/T"
      {"/A " + std::string(80, 'C'), {}},
  };
  for (const auto& r : rows) {
    // With no rights at all this caller would fail the access rule for "Files", so its listing
    // shows that the prefix replaces that rule.
    Scan scan = RunScan(bytes, Caller{0, {}, 0}, r.tail);
    EXPECT_EQ(scan.names, r.names) << r.tail;
  }

  Scan filler_scan = RunScan(bytes, Caller{}, "/A C:\\ABCD");
  // Matching looks past the stored length, but the path written out still stops at it.
  EXPECT_EQ(filler_scan.area_list, "C:\\AB\r\n");
}

// A prefix the next "/" cut to a drive alone or to nothing opens no area:
// it is refused, naming the switch.
TEST(ScanAreas, APrefixThatNamesNoFolderIsRefused) {
  for (const std::string tail : {"/A C:/FILES/G", "/A C:", "/A c: /N", "/A /N", "/T /A  /N"}) {
    test::FakeCall door({}, tail);
    try {
      AreaPrefix(door.ctx);
      ADD_FAILURE() << tail;
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find("switch /A"), std::string::npos) << tail;
    }
  }
  // A bare /A at the end of the tail is accepted as an empty prefix, unlike "/A /N" above, and a
  // drive with its backslash is enough of a folder.
  for (const auto& [tail, prefix] : std::vector<std::pair<std::string, std::string>>{
           {"/A C:\\FILES\\G", "C:\\FILES\\G"}, {"/A C:\\", "C:\\"}, {"/A", ""}, {"/N/A/T", "/T"}}) {
    test::FakeCall door({}, tail);
    EXPECT_EQ(AreaPrefix(door.ctx), prefix) << tail;
  }
}

}  // namespace
}  // namespace kx
