/*
 * Checks how file names from the other side turn into DOS names of eight and three characters, and
 * how wildcards match them. DosNameOf is strict: it folds case and cuts long parts, but gives
 * nothing for paths, blanks, odd characters or device names. UploadDosName takes nearly the same
 * input and repairs it, asking a callback whether a name is in use and numbering the result until
 * one is free. It also tells whether the name was a DOS name as sent.
 */
#include "bimodem/dos_name.h"

#include <gtest/gtest.h>

#include <set>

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
  // Device names are refused with an extension too, so NUL.TXT fails, while COM10 passes because
  // the devices have a single digit. A second dot is refused here rather than folded away.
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
  // DosNameOf accepts this one by dropping the dot, but a name that needs any change does not
  // count as a DOS name.
  EXPECT_FALSE(IsDosName("name."));
}

TEST(DosName, EveryUploadGetsANameASysopCanTellItBy) {
  // The names already in use, as the upload folder, the reject folders and
  // the batch so far would report them.
  const std::set<std::string> in_use = {"A_VERY_L.ZIP", "CHESS.ZIP", "DUP.TXT", "DUP~1.TXT", "LONGNAME.TEX",
                                        "LONGNA~1.TEX", "LONGNA~2.TEX", "CON_.TXT"};
  const auto taken = [&](const std::string& name) { return in_use.count(name) > 0; };
  // The last dot splits off the extension; earlier dots and blanks vanish, so linux-6.1.tar.gz
  // becomes LINUX-61TAR and GZ, cut to LINUX-61.GZ. Other bad characters become an underscore, one
  // for a whole UTF-8 sequence. Numbering starts after that: LONGNAME.TEX, LONGNA~1 and LONGNA~2
  // are in use, so longname.text ends as LONGNA~3.TEX. Folders in front are dropped without
  // clearing as_sent.
  const struct {
    std::string sent;
    std::optional<std::string> name;
    bool as_sent;
  } rows[] = {
      {"my file.zip", "MYFILE.ZIP", false},
      {"linux-6.1.tar.gz", "LINUX-61.GZ", false},
      {"Report.Final.pdf", "REPORTFI.PDF", false},
      {"r\xc3\xa9sum\xc3\xa9.txt", "R_SUM_.TXT", false},
      {"a_very_long_filename_2027.zip", "A_VERY~1.ZIP", false},
      {"GOOD.TXT", "GOOD.TXT", true},
      {"good.txt", "GOOD.TXT", true},
      // A DOS name as sent keeps itself even when taken: that is a duplicate.
      {"chess.zip", "CHESS.ZIP", true},
      {"d u p.txt", "DUP~2.TXT", false},
      {"longname.text", "LONGNA~3.TEX", false},
      {"file.html", "FILE.HTM", false},
      {"name.", "NAME", false},
      {"archive.tar.gz", "ARCHIVET.GZ", false},
      {"two words.txt", "TWOWORDS.TXT", false},
      {"bell\a.txt", "BELL_.TXT", false},
      {"esc\x1b[2J", "ESC__2J", false},
      {"star*?.txt", "STAR__.TXT", false},
      {"caf\xe9.txt", "CAF_.TXT", false},
      {"\xe2\x82\xac\xe2\x82\xac.txt", "__.TXT", false},
      {"a+b,c;d=e[f].g", "A_B_C_D_.G", false},
      {"../../etc/x", "X", true},
      {"C:\\SBBS\\CONFIG.BBS", "CONFIG.BBS", true},
      {"D:evil.txt", "EVIL.TXT", true},
      {"sub/dir/Long Name.text", "LONGNA~3.TEX", false},
      {"con", "CON_", false},
      {"nul.txt", "NUL_.TXT", false},
      {"con.txt", "CON_~1.TXT", false},
      {"com1.zip", "COM1_.ZIP", false},
      {"lpt9", "LPT9_", false},
      {"clock$", "CLOCK$_", false},
      {"COM10", "COM10", true},
      {"", std::nullopt, false},
      {".", std::nullopt, false},
      {"...", std::nullopt, false},
      {".profile", std::nullopt, false},
      {".config.txt", std::nullopt, false},
      {"sub/.hidden", std::nullopt, false},
      {"  .txt", std::nullopt, false},
      {"dir/", std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sent);
    const auto got = UploadDosName(row.sent, taken);
    ASSERT_EQ(got.has_value(), row.name.has_value());
    if (!got) continue;
    EXPECT_EQ(got->name, *row.name);
    EXPECT_EQ(got->as_sent, row.as_sent);
  }
}

TEST(DosName, NumbersRunOnUntilOneIsFree) {
  std::set<std::string> in_use = {"MANYNAME.TXT"};
  // Each name is marked as used before the next round. The first nine numbers leave six letters of
  // the stem; from ~10 on, five remain, so the part before the dot stays at eight characters.
  for (int n = 1; n <= 12; ++n) {
    const auto got = UploadDosName("many names.txt", [&](const std::string& name) { return in_use.count(name) > 0; });
    ASSERT_TRUE(got);
    in_use.insert(got->name);
  }
  EXPECT_TRUE(in_use.count("MANYNA~9.TXT"));
  EXPECT_TRUE(in_use.count("MANYN~10.TXT"));
  EXPECT_TRUE(in_use.count("MANYN~12.TXT"));
  // When the callback refuses everything, the search must end without a name instead of running
  // forever.
  EXPECT_FALSE(UploadDosName("any name.txt", [](const std::string&) { return true; }));
}

TEST(DosName, WildcardsIgnoreCase) {
  // The pattern covers the whole name and treats the dot as an ordinary character, so *.* does not
  // match NOEXT. A question mark needs exactly one character, which is why G?ME.* misses GME.ZIP.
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
