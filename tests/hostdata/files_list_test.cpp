#include "hostdata/files_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/dos_path.h"
#include "platform/environment.h"
#include "platform/runtime_error.h"
#include "tests/support/drive.h"

namespace kx {
namespace {

// One list, C:\FILES.BBS, opened and locked for each change as the door does.
struct ListFile {
  test::MemoryDrive drive;
  DosPaths paths{Environment({{"DOS_DRIVE_C", drive.Str()}}), drive.Files()};

  void Write(const std::string& bytes) const { drive.Write("FILES.BBS", bytes); }
  std::string Read() const { return drive.Read("FILES.BBS"); }
  std::string Host() const { return drive / "FILES.BBS"; }
  // The list's file: the same one after an update in place.
  std::uint64_t Inode() const {
    FileInfo info;
    return drive.Files().Stat(Host(), info) == 0 ? info.inode : 0;
  }

  void Raise(const std::string& name) const {
    std::optional<LockedList> list = LockedList::Open(paths, "C:\\FILES.BBS", LockedList::IfMissing::Skip);
    if (list) RaiseDownloadCount(*list, name);
  }
  void AddUpload(const std::string& name, const std::string& description) const {
    std::optional<LockedList> list = LockedList::Open(paths, "C:\\FILES.BBS", LockedList::IfMissing::Create);
    AddUploadLine(*list, ListName(name), description);
  }
};

TEST(FilesList, NamesAsAnUploadLineHoldsThem) {
  struct Case {
    std::string name, list_name;
  };
  const std::vector<Case> cases = {
      {"NEW.ZIP", "NEW.ZIP      "},
      {"LONGFILENAME.TXT", "LONGFILENAME."},
      {"", std::string(13, ' ')},
      // Other callers' screens show the list: no control byte reaches it.
      {"A\r\nX\x1b[2J", "A  X [2J     "},
      {"\x7f\x01\x1f\x80\xE1", "   \x80\xE1        "},
  };
  for (const auto& c : cases) EXPECT_EQ(ListName(c.name), c.list_name) << c.name;
  EXPECT_EQ(ListText(std::string("a\0b\tc\x7f", 6)), "a b c ");
}

TEST(FilesList, CounterPatchOfTheFilesOwnLine) {
  struct Case {
    std::string name, before, after;
  };
  const std::string pad = "FOO.ZIP      ";
  const std::vector<Case> cases = {
      {"FOO.ZIP", pad + "[7]Some text\r\n", pad + "[8]Some text\r\n"},
      {"FOO.ZIP", pad + "[9]Some text\r\n", pad + "[10]Some text\r\n"},
      {"FOO.ZIP", pad + "Some text\r\n", pad + "[1]Some text\r\n"},
      {"FOO.ZIP", pad + "[]abc\r\n", pad + "[1]abc\r\n"},
      {"FOO.ZIP", pad + "[ 5]abc\r\n", pad + "[6]abc\r\n"},
      {"FOO.ZIP", pad + "[099]abc\r\n", pad + "[100]abc\r\n"},
      {"FOO.ZIP", pad + "[32767]abc\r\n", pad + "[32767]abc\r\n"},
      {"FOO.ZIP", pad + "Desc [5] in brackets\r\n", pad + "[1]Desc [5] in brackets\r\n"},
      {"FOO.ZIP", "FOO.ZIP\r\n", pad + "[1]\r\n"},
      {"FOO.ZIP", "FOO.ZIP Early text\r\n", pad + "[1]Early text\r\n"},
      {"FOO.ZIP", "FOO.ZIP" + std::string(10, ' ') + "Late\r\n", pad + "[1]    Late\r\n"},
      {"FOO.ZIP", "FOO.ZIP[2]x\r\n", "FOO.ZIP[3]x\r\n"},
      {"FOO.ZIP", "FOO.ZIP  [4] x\r\n", "FOO.ZIP  [5] x\r\n"},
      {"FOO.ZIP", "foo.zip      [3]x\r\n", "foo.zip      [4]x\r\n"},
      {"foo.zip", pad + "[3]x\r\n", pad + "[4]x\r\n"},
      {"LONGFILENAME.TXT", "LONGFILENAME.TXT Some text\r\n", "LONGFILENAME.TXT[1] Some text\r\n"},
      // Only the file's own line counts, and only the first of them.
      {"FOO.ZIP",
       "BAR.ZIP      [1]Better than FOO.ZIP\r\n FOO.ZIP      [1]continued\r\nFOO.ZIPX     [4]longer name\r\n" + pad +
           "[2]own\r\n" + pad + "[9]second\r\n\x1a",
       "BAR.ZIP      [1]Better than FOO.ZIP\r\n FOO.ZIP      [1]continued\r\nFOO.ZIPX     [4]longer name\r\n" + pad +
           "[3]own\r\n" + pad + "[9]second\r\n\x1a"},
      // Other line ends and what follows the list stay as they are.
      {"FOO.ZIP", "A.ZIP [1]a\n" + pad + "[1]b\nC.ZIP [1]c", "A.ZIP [1]a\n" + pad + "[2]b\nC.ZIP [1]c"},
      {"FOO.ZIP", "A.ZIP [1]a\r" + pad + "[1]b", "A.ZIP [1]a\r" + pad + "[2]b"},
  };
  for (const auto& c : cases) {
    ListFile f;
    f.Write(c.before);
    f.Raise(c.name);
    EXPECT_EQ(f.Read(), c.after) << c.before;
  }
}

TEST(FilesList, CounterPatchThatFindsNothingWritesNothing) {
  const std::vector<std::string> lists = {
      "BAR.ZIP      [1]About FOO.ZIP\r\n",
      " FOO.ZIP     [1]a comment line\r\n",
      "FOO.ZIP      [3 no closing bracket\r\n",
      std::string("BAR.ZIP      [1]x\r\n\x1a") + "FOO.ZIP      [1]behind the end of the text\r\n",
      "",
  };
  for (const auto& list : lists) {
    ListFile f;
    f.Write(list);
    const std::uint64_t before = f.Inode();
    f.Raise("FOO.ZIP");
    EXPECT_EQ(f.Read(), list);
    EXPECT_EQ(f.Inode(), before) << list;
  }
}

// Names that no file-name field can hold match no line, even one that
// starts with them.
TEST(FilesList, CounterPatchOfANameNoFieldCanHold) {
  for (const std::string name : {"MY FILE.ZIP", "A[1].ZIP", "A\r\nB.ZIP", "A\nB.ZIP"}) {
    ListFile f;
    const std::string list = name + " [1]x\r\n" + name + "[1]y\r\n";
    f.Write(list);
    f.Raise(name);
    EXPECT_EQ(f.Read(), list) << name;
  }
}

// Long lists are read in pieces: wherever a piece ends (inside the name, the
// blanks, the count or a line end) the patch is the one a whole read gives.
TEST(FilesList, CounterPatchWhereverAPieceEnds) {
  struct Case {
    std::string before, after;
  };
  const std::string pad = "FOO.ZIP      ";
  const std::vector<Case> lines = {
      {pad + "[9]x\r\n", pad + "[10]x\r\n"},
      {"FOO.ZIPX     [4]x\r\n" + pad + "[1]y\r\n", "FOO.ZIPX     [4]x\r\n" + pad + "[2]y\r\n"},
      {"FOO.ZIP\r\n", pad + "[1]\r\n"},
      {"FOO.ZIP  Early\n", pad + "[1]Early\n"},
      {pad + "[ 5 no bracket\r" + pad + "[7]\r", pad + "[ 5 no bracket\r" + pad + "[7]\r"},
      {"FOO.ZIP      [3]", "FOO.ZIP      [4]"},
  };
  constexpr std::size_t kPiece = 65536;
  for (const auto& line : lines)
    for (std::size_t at = kPiece - 24; at <= kPiece + 2; ++at) {
      // A comment line puts the line at `at`.
      const std::string head = " " + std::string(at - 3, 'x') + "\r\n";
      const std::string tail = line.before.back() == ']' ? "" : "BAR.ZIP      [1]b\r\n\x1a";
      ListFile f;
      f.Write(head + line.before + tail);
      f.Raise("foo.zip");
      ASSERT_TRUE(f.Read() == head + line.after + tail) << line.before << " at " << at;
    }
}

// Lines longer than a piece, lists of CR line ends, and a byte 26 a few
// pieces in.
TEST(FilesList, CounterPatchOnLongLists) {
  struct Case {
    std::string before, after;
  };
  const std::string pad = "FOO.ZIP      ";
  const std::string mention = " " + std::string(65534, 'x') + "FOO.ZIP      [1]" + std::string(100000, 'y');
  std::string cr_list;
  for (int i = 0; i < 20000; ++i) cr_list += Fixed("F" + std::to_string(i) + ".ZIP", 13) + "[1]a\r";
  const std::vector<Case> cases = {
      {mention + "\r\n" + pad + "[2]own\r\n", mention + "\r\n" + pad + "[3]own\r\n"},
      {pad + "[7]" + std::string(150000, 'd') + "\r\n", pad + "[8]" + std::string(150000, 'd') + "\r\n"},
      {"FOO.ZIP" + std::string(70000, ' ') + "[3]x\r\n", "FOO.ZIP" + std::string(70000, ' ') + "[4]x\r\n"},
      {"FOO.ZIP" + std::string(70000, ' ') + "x\r\n", pad + "[1]" + std::string(70000 - 6, ' ') + "x\r\n"},
      {pad + "[" + std::string(28, ' ') + "41]x\r\n", pad + "[42]x\r\n"},
      // A field longer than any count is text: the line gets a count in
      // front of it, and the scan never holds the whole field.
      {pad + "[" + std::string(70000, ' ') + "41]x\r\n", pad + "[1][" + std::string(70000, ' ') + "41]x\r\n"},
      {pad + "[" + std::string(10 << 20, '9') + "]x\r\n", pad + "[1][" + std::string(10 << 20, '9') + "]x\r\n"},
      {cr_list + pad + "[5]\r" + cr_list, cr_list + pad + "[6]\r" + cr_list},
  };
  for (const auto& c : cases) {
    ListFile f;
    f.Write(c.before);
    f.Raise("FOO.ZIP");
    ASSERT_TRUE(f.Read() == c.after) << c.before.substr(0, 40);
  }
  ListFile f;
  const std::string ended = cr_list + "\x1a\r" + pad + "[1]behind the end\r\n";
  f.Write(ended);
  const std::uint64_t before = f.Inode();
  f.Raise("FOO.ZIP");
  EXPECT_TRUE(f.Read() == ended);
  EXPECT_EQ(f.Inode(), before);
}

// An upload to a long list: appended in place when the text runs to the end
// of the file and ends its last line, else put before the first byte 26 and
// never joined to an open last line, wherever the pieces end.
TEST(FilesList, UploadLineOnLongLists) {
  struct Case {
    std::string before, after;
    bool appended;
  };
  const std::string line = "NEW.ZIP      [0]" + Fixed("Fresh", 42) + "\r\n";
  const std::string big(65535, 'a'), bigger(200000, 'a');
  const std::vector<Case> cases = {
      {bigger + "\r\n", bigger + "\r\n" + line, true},
      {big + "\r", big + "\r" + line, true},
      {big + "x", big + "x\r\n" + line, true},
      {big + "x\x1a", big + "x\r\n" + line + "\x1a", false},
      {big + "\n\x1a" + bigger, big + "\n" + line + "\x1a" + bigger, false},
      {bigger + "\r\n\x1a\r\n\x1a", bigger + "\r\n" + line + "\x1a\r\n\x1a", false},
  };
  for (const auto& c : cases) {
    ListFile f;
    f.Write(c.before);
    const std::uint64_t before = f.Inode();
    std::string name = "NEW.ZIP", description = "Fresh";
    f.AddUpload(name, description);
    ASSERT_TRUE(f.Read() == c.after) << c.before.size();
    EXPECT_EQ(f.Inode() == before, c.appended) << c.before.size();
  }
}

TEST(FilesList, AnUploadLineIsOneThatReadersSee) {
  struct Case {
    std::string before, after;
  };
  const std::string line = "NEW.ZIP      [0]" + Fixed("Fresh", 42) + "\r\n";
  const std::vector<Case> cases = {
      {"", line},
      {"OLD.ZIP      [1]x\r\n", "OLD.ZIP      [1]x\r\n" + line},
      // No line end after the last line: the new one must not join it.
      {"OLD.ZIP      [1]x", "OLD.ZIP      [1]x\r\n" + line},
      // A byte 26 ends the text for every reader: the line goes before it.
      {"OLD.ZIP      [1]x\r\n\x1a", "OLD.ZIP      [1]x\r\n" + line + "\x1a"},
      {"OLD.ZIP      [1]x\x1a\x1a", "OLD.ZIP      [1]x\r\n" + line + "\x1a\x1a"},
  };
  for (const auto& c : cases) {
    ListFile f;
    f.Write(c.before);
    f.AddUpload("NEW.ZIP", Fixed("Fresh", 80));
    EXPECT_EQ(f.Read(), c.after) << c.before;
  }
}


std::string CounterList(int count) {
  std::string list;
  for (int i = 0; i < 3000; ++i) {
    if (i == 1500) list += "MID.ZIP      [" + std::to_string(count) + "]the counted file\r\n";
    list += Fixed("F" + std::to_string(i) + ".ZIP", 13) + "[1]a filler line of the list\r\n";
  }
  return list + "\x1a";
}

// A node killed at any change of a count that grows a digit, or of an
// upload line, leaves the list as it was or as it is after the change.
TEST(FilesList, KilledAtAnyWriteTheListIsOldOrNew) {
  const auto raise = [](const ListFile& f) { f.Raise("MID.ZIP"); };
  const std::string listed = CounterList(9);
  struct Case {
    const char* what;
    std::string before;
    std::function<void(const ListFile&)> change;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"count 9 to 10", CounterList(9), raise, CounterList(10)},
      {"count 3 to 4", CounterList(3), raise, CounterList(4)},
      {"upload line", listed, [](const ListFile& f) { f.AddUpload("NEW.ZIP", "fresh"); },
       listed.substr(0, listed.size() - 1) + "NEW.ZIP      [0]" + Fixed("fresh", 42) + "\r\n\x1a"},
  };
  for (const Case& c : cases) {
    const std::string& before = c.before;
    long changes = 0;
    {
      ListFile f;
      f.Write(before);
      c.change(f);
      ASSERT_EQ(f.Read(), c.after) << c.what;
      changes = f.drive.Files().Changes();
    }
    for (long n = 1; n <= changes; ++n) {
      ListFile f;
      f.Write(before);
      f.drive.Files().KillAtChange(n);
      try {
        c.change(f);
      } catch (const RuntimeError&) {
      }
      test::MemoryDrive left(f.drive.Files().TakeKilled());
      const std::string list = left.Read("FILES.BBS");
      EXPECT_TRUE(list == before || list == c.after) << c.what << ", killed at change " << n;
    }
  }
}

}  // namespace
}  // namespace kx
