#include "bimodem/dos_name.h"

#include <gtest/gtest.h>

namespace kx::bimodem {
namespace {

TEST(DosName, ReceivedNamesBecomeSafeUpperCaseEightThree) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"readme.txt", "README.TXT"},
      {"NEWFILE", "NEWFILE"},
      {"averylongname.zip", "AVERYLON.ZIP"},
      {"file.html", "FILE.HTM"},
      {"name.", "NAME"},
      {"a-b_c$~1.{x}", "A-B_C$~1.{X}"},
      {"../../etc/x", std::nullopt},
      {"C:\\SBBS\\CONFIG.BBS", std::nullopt},
      {"sub/x", std::nullopt},
      {"..", std::nullopt},
      {".profile", std::nullopt},
      {"archive.tar.gz", std::nullopt},
      {"two words.txt", std::nullopt},
      {"bell\a.txt", std::nullopt},
      {"esc\x1b[2J", std::nullopt},
      {"caf\xe9.txt", std::nullopt},
      {"star*.txt", std::nullopt},
      {"con", std::nullopt},
      {"NUL.TXT", std::nullopt},
      {"com1.zip", std::nullopt},
      {"COM10", "COM10"},
      {"", std::nullopt},
  };
  for (const auto& [name, dos] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DosNameOf(name), dos);
  }
}

TEST(DosName, OnlyNamesAlreadyEightThreeCountAsDosNames) {
  EXPECT_TRUE(IsDosName("readme.txt"));
  EXPECT_TRUE(IsDosName("GAME.ZIP"));
  EXPECT_FALSE(IsDosName("longfilename.txt"));
  EXPECT_FALSE(IsDosName("file.html"));
  EXPECT_FALSE(IsDosName("name."));
}

TEST(DosName, WildcardsIgnoreCase) {
  const std::vector<std::tuple<std::string, std::string, bool>> rows = {
      {"README.TXT", "readme.txt", true},  {"*.ZIP", "game.zip", true},   {"*.ZIP", "game.zipx", false},
      {"G?ME.*", "GAME.ZIP", true},        {"G?ME.*", "GME.ZIP", false},  {"*", "anything", true},
      {"*A*B", "xxAyyAzzB", true},         {"*A*B", "xxAyyBzz", false},   {"A*", "", false},
      {"README.TXT", "README.TX", false},  {"*.*", "NOEXT", false},
  };
  for (const auto& [pattern, name, match] : rows) {
    SCOPED_TRACE(pattern + " / " + name);
    EXPECT_EQ(MatchesWildcard(pattern, name), match);
  }
}

}  // namespace
}  // namespace kx::bimodem
