/*
 * Tests how requested names are looked up in the area folders, how the results are split by a byte
 * allowance, and how the folder and request lists are read. The fixture gives each test a fresh
 * temporary folder as drive C: with a few small areas. The lookup tests pass their results on to
 * PlanDownloads, so a file that must not be sent is checked both as found and as planned.
 */
#include "bimodem/bbs_lists.h"
#include "platform/host/file_system.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/bytes.h"
#include "tests/support/temp_dir.h"

namespace kx::bimodem {
namespace {

std::string RequestRecord(const std::string& name) {
  // A fixed-width record: 8 bytes before the name, then three fields of 80, 248 bytes in all.
  return "U" + std::string(7, ' ') + Fixed(name, 80) + std::string(80, ' ') + Fixed("File transferred by Kestrix", 80);
}

class BbsLists : public testing::Test {
 protected:
  BbsLists() : paths_(Environment({{"DOS_DRIVE_C", dir_.Str()}}), HostFileSystem()) {
    dir_.MakeDir("SBBS");
    dir_.MakeDir("FILES/GAMES");
    // A folder with a file's name, to show that neither "*.zip" nor its exact name picks it up.
    dir_.MakeDir("FILES/TEXT/SUBDIR.ZIP");
    dir_.Write("FILES/GAMES/doom.zip", std::string(300, 'd'));
    dir_.Write("FILES/GAMES/README.TXT", "games readme");
    dir_.Write("FILES/GAMES/longfilename.zip", "long");
    dir_.Write("FILES/TEXT/readme.txt", "text readme");
    dir_.Write("FILES/TEXT/NOTES.TXT", "notes");
  }
  // Must stay declared before paths_: members are built in this order, and paths_ takes its drive
  // folder from dir_.
  test::TempDir dir_;
  DosPaths paths_;
};

TEST_F(BbsLists, RequestsFoundInAreaOrderWithoutRegardToCase) {
  // The DOS path comes to 9 + 64 + 1 + 11 = 85 characters, so the file exists but its request must
  // come back as never sent.
  const std::string deep = "FILES/" + std::string(64, 'D');
  dir_.MakeDir(deep);
  dir_.Write(deep + "/TOOLONG.TXT", "its path does not fit the log");
  // The first folder does not exist and must not stop the search. The third is spelled in lower
  // case, and the expected path keeps that spelling.
  const std::vector<std::string> folders = {"D:\\NOWHERE", "C:\\FILES\\GAMES\\", "C:\\files\\text",
                                            "C:\\FILES\\" + std::string(64, 'D')};
  // Twelve requests give ten results: the second README.TXT repeats a file already found, and the
  // empty one gives nothing. TOOLONG.TXT and toolong.txt both stay, since unmet requests are not
  // merged.
  const std::vector<std::string> requests = {"readme.txt", "*.zip",       "NOTES.TXT",   "..\\CONFIG.BBS",
                                             "README.TXT", "SUBDIR.ZIP",  "MISSING.ZIP", "*.EXE",
                                             "long*",      "TOOLONG.TXT", "toolong.txt", ""};
  const struct {
    std::string dos_path;
    bool never_sent;
  } expected[] = {
      {"C:\\FILES\\GAMES\\README.TXT", false},
      // The wildcard passes over a long host name and a folder.
      {"C:\\FILES\\GAMES\\DOOM.ZIP", false},
      {"C:\\files\\text\\NOTES.TXT", false},
      // Each request that finds nothing to send stands as it was typed; a
      // name found again by a later request is sent once.
      {"..\\CONFIG.BBS", true},
      {"SUBDIR.ZIP", true},
      {"MISSING.ZIP", true},
      {"*.EXE", true},
      {"long*", true},
      {"TOOLONG.TXT", true},
      {"toolong.txt", true},
  };
  testing::internal::CaptureStderr();
  const auto found = FindRequestedFiles(paths_, folders, requests);
  // Fetched before the first ASSERT, which could leave the test with the capture still running.
  const std::string notes = testing::internal::GetCapturedStderr();
  // An ASSERT, because the loop below indexes expected by the size of found.
  ASSERT_EQ(found.size(), std::size(expected));
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(expected[i].dos_path);
    EXPECT_EQ(found[i].dos_path, expected[i].dos_path);
    EXPECT_EQ(found[i].never_sent, expected[i].never_sent);
    if (found[i].never_sent) {
      EXPECT_EQ(found[i].size, 0);
      EXPECT_EQ(found[i].host_path, "");
    }
  }
  EXPECT_EQ(found[0].host_path, dir_ / "FILES/GAMES/README.TXT");
  // "games readme" has 12 bytes and "text readme" 11, so the size also shows that the earlier area
  // won.
  EXPECT_EQ(found[0].size, 12);
  EXPECT_EQ(found[1].host_path, dir_ / "FILES/GAMES/doom.zip");
  EXPECT_NE(notes.find("no file for the request \"*.EXE\""), std::string::npos) << notes;
  // None of them takes any of the allowance.
  const auto plan = PlanDownloads(found, 1000);
  // The three files need 12 + 300 + 5 = 317 of the 1000 bytes; the seven refused are those marked
  // never_sent.
  EXPECT_EQ(plan.send.size(), 3u);
  EXPECT_EQ(plan.refused.size(), 7u);
}

TEST_F(BbsLists, OnlyLinksThatStayInsideTheAreasAreServed) {
  dir_.MakeDir("secret");
  dir_.Write("secret/shadow", "root:hash");
  // The name begins with that of the GAMES area, so comparing paths as bare text prefixes would
  // wrongly count it as inside.
  dir_.MakeDir("FILES/GAMESX");
  dir_.Write("FILES/GAMESX/EVIL.TXT", "beside the area, not in it");
  dir_.MakeDir("elsewhere");
  dir_.Write("elsewhere/FAR.TXT", "in a linked area");
  ::symlink("../elsewhere", (dir_ / "FILES/MIRROR").c_str());
  ::symlink("../../secret/shadow", (dir_ / "FILES/TEXT/HOP.TXT").c_str());
  // Each link is made in FILES/GAMES. found is false where the target is missing or a folder;
  // leaves is true where the real file lies outside the real area folders, also when a second link
  // leads there, as in CHAIN.TXT. MIRRORED.TXT is allowed because its target lies in the real
  // folder behind the MIRROR area.
  const struct {
    const char* link;
    const char* target;
    bool found;
    bool leaves;
    const char* area;  // the real folder it is sent from
  } rows[] = {
      {"SHADOW.TXT", "../../secret/shadow", true, true, ""},
      {"CONFIG.BBS", "../../SBBS/KESTRIX.DIR", true, true, ""},
      {"PREFIX.TXT", "../GAMESX/EVIL.TXT", true, true, ""},
      {"CHAIN.TXT", "../TEXT/HOP.TXT", true, true, ""},
      {"OTHER.TXT", "../TEXT/NOTES.TXT", true, false, "FILES/TEXT"},
      {"SAME.TXT", "README.TXT", true, false, "FILES/GAMES"},
      {"MIRRORED.TXT", "../MIRROR/FAR.TXT", true, false, "elsewhere"},
      {"DANGLING.TXT", "../NOWHERE.TXT", false, false, ""},
      {"AFOLDER.ZIP", "../TEXT", false, false, ""},
  };
  const auto real = [&](const std::string& folder) {
    // An empty name stays empty, as canonical would turn it into the temporary folder itself.
    // Other names are resolved because MIRROR and the temporary folder's own path may contain
    // links.
    return folder.empty() ? folder : std::filesystem::canonical(dir_ / folder).string();
  };
  // The CONFIG.BBS row points here; without the file it would test a dangling link instead.
  dir_.Write("SBBS/KESTRIX.DIR", "");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    ASSERT_EQ(::symlink(row.target, (dir_ / "FILES/GAMES/" + row.link).c_str()), 0);
    // FAR.TXT is asked for in every row to show that a refused or missing first request does not
    // hold up the next.
    const auto found = FindRequestedFiles(paths_, {"C:\\FILES\\GAMES", "C:\\FILES\\TEXT", "C:\\FILES\\MIRROR"},
                                          {row.link, "FAR.TXT"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.back().dos_path, "C:\\FILES\\MIRROR\\FAR.TXT");
    EXPECT_FALSE(found.back().never_sent);
    EXPECT_EQ(found.back().area, real("elsewhere"));
    if (!row.found) {
      EXPECT_EQ(found[0].dos_path, row.link);
      EXPECT_TRUE(found[0].never_sent);
      continue;
    }
    EXPECT_EQ(found[0].dos_path, std::string("C:\\FILES\\GAMES\\") + row.link);
    EXPECT_EQ(found[0].never_sent, row.leaves);
    EXPECT_EQ(found[0].area, real(row.area));
    if (row.leaves) {
      EXPECT_EQ(found[0].size, 0);
    }
    // A refused file takes none of the allowance and is logged as not sent.
    const auto plan = PlanDownloads(found, 1000);
    EXPECT_EQ(plan.send.size(), row.leaves ? 1u : 2u);
    EXPECT_EQ(plan.refused.size(), row.leaves ? 1u : 0u);
  }
}

TEST_F(BbsLists, ListsMayBeMissingEmptyOrEndInAPartialRecord) {
  EXPECT_TRUE(ReadFolderList(paths_, "C:\\SBBS\\KESTRIX.DIR").empty());
  EXPECT_TRUE(ReadRequests(paths_, "C:\\SBBS\\KESTRIX.PTH").empty());
  // Reading a missing list must not create it.
  EXPECT_FALSE(dir_.Exists("SBBS/KESTRIX.PTH"));

  // The literal is split after \x1a because the C that follows is a hex digit and would join the
  // escape. Byte 0x1A ends a DOS text, so the folder behind it is not read.
  dir_.Write("SBBS/KESTRIX.DIR", "C:\\FILES\\GAMES\\\r\n\r\n   \r\nC:\\FILES\\TEXT\r\n\x1a" "C:\\AFTER\r\n");
  EXPECT_EQ(ReadFolderList(paths_, "C:\\SBBS\\KESTRIX.DIR"),
            (std::vector<std::string>{"C:\\FILES\\GAMES\\", "C:\\FILES\\TEXT"}));

  // The third record is cut to 100 bytes and must be dropped. Outer blanks go from "  A B  ", the
  // inner one stays.
  dir_.Write("SBBS/KESTRIX.PTH", RequestRecord("DOOM.ZIP") + RequestRecord("  A B  ") + RequestRecord("X").substr(0, 100));
  EXPECT_EQ(ReadRequests(paths_, "C:\\SBBS\\KESTRIX.PTH"), (std::vector<std::string>{"DOOM.ZIP", "A B"}));
}

TEST_F(BbsLists, AllowanceTakesFilesInOrderWhileTheyFit) {
  auto file = [](const char* name, long long size) { return FoundFile{name, name, size, 0, false, ""}; };
  // Of 10 bytes A takes 5; B needs 20 and is refused; C takes the last 5; D finds nothing left. A
  // refusal therefore does not end the pass.
  const auto plan = PlanDownloads({file("A", 5), file("B", 20), file("C", 5), file("D", 1)}, 10);
  ASSERT_EQ(plan.send.size(), 2u);
  EXPECT_EQ(plan.send[0].dos_path, "A");
  EXPECT_EQ(plan.send[1].dos_path, "C");
  ASSERT_EQ(plan.refused.size(), 2u);
  EXPECT_EQ(plan.refused[0].dos_path, "B");
  EXPECT_EQ(plan.refused[1].dos_path, "D");
  EXPECT_TRUE(PlanDownloads({file("A", 11)}, 10).send.empty());
  // An empty file fits even an allowance of 0.
  EXPECT_EQ(PlanDownloads({file("A", 0)}, 0).send.size(), 1u);
}

}  // namespace
}  // namespace kx::bimodem
