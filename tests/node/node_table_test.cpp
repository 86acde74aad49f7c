// The sysop's table of who is on, over nodes in memory: a node is busy by
// its lock alone, and a caller's text never drives the sysop's terminal.
#include "node/node_table.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/node_lock.h"
#include "tests/support/drive.h"

namespace kx {
namespace {

// A C: drive in memory with three node folders. The drive is declared before paths because paths
// is built from its name and its file system, and members are initialized in the order they are
// declared.
struct Board {
  Board() {
    for (const char* node : {"NODE1", "NODE2", "NODE3"}) drive.MakeDir(std::string("SBBS/") + node);
  }
  // Puts the record in the node's folder under the name LookAtNode reads, without taking a lock,
  // so a test can leave a record on a node that nobody holds.
  void Status(const std::string& node, const NodeStatusRecord& r) const {
    drive.Write("SBBS/" + node + "/KESTRIX.STA", r.Encode());
  }
  test::MemoryDrive drive;
  DosPaths paths{Environment({{"DOS_DRIVE_C", drive.Str()}}), drive.Files()};
};

// Sets neither direction nor file, so a Transfer record made here has nothing more to tell until
// the test fills those in.
NodeStatusRecord Caller(const std::string& name, CallState state) {
  NodeStatusRecord r;
  r.Since = {2026, 12, 21, 9, 5, 0};
  r.Caller = name;
  r.Place = "SPRINGFIELD";
  r.State = state;
  return r;
}

TEST(NodeTable, BusyByTheLockAloneWithWhatTheCallDoes) {
  Board board;
  // Node 1 is held by a door of another process; node 2 has a record that a
  // door which is gone left; node 3 has nothing.
  const auto door = board.drive.Files().OtherProcess();
  // The lock is taken through a second process's view of the same drive, so that board.paths meets
  // it as somebody else's.
  DosPaths door_paths{Environment({{"DOS_DRIVE_C", board.drive.Str()}}), *door};
  pid_t holder = 0;
  // The lock is kept in a variable that lives to the end of the test, so node 1 is still held when
  // the rows are gathered.
  const auto lock = NodeLock::Take(door_paths, "C:\\SBBS\\NODE1\\", holder);
  ASSERT_TRUE(lock);
  NodeStatusRecord sending = Caller("JOHN DOE", CallState::Transfer);
  sending.Direction = 'S';
  sending.File = "TOOLS.ZIP";
  sending.Bytes = 1000;
  sending.Total = 49152;
  // The table shows whole units of 1024 bytes: 20480 / 1024 = 20 KB/s.
  sending.Rate = 20480;
  board.Status("NODE1", sending);
  board.Status("NODE2", Caller("GONE AWAY", CallState::Menu));

  std::vector<NodeRow> rows;
  for (const char* node : {"C:\\SBBS\\NODE1", "C:\\SBBS\\NODE2", "C:\\SBBS\\NODE3"})
    rows.push_back(LookAtNode(board.paths, node));
  // The later checks on the table make sense only if node 1 was found busy, so this one stops the
  // test.
  ASSERT_TRUE(rows[0].holder);
  EXPECT_FALSE(rows[1].holder);
  EXPECT_FALSE(rows[2].holder);
  const std::string table = NodeTable(rows, ScreenView::Raw);
  EXPECT_NE(table.find("C:\\SBBS\\NODE1            busy  "), std::string::npos) << table;
  EXPECT_NE(table.find("JOHN DOE from SPRINGFIELD"), std::string::npos) << table;
  // The time is the Since field without its seconds, and the amounts come straight from Bytes and
  // Total.
  EXPECT_NE(table.find("09:05  sending TOOLS.ZIP, 1000 of 49152 bytes, 20 KB/s\n"), std::string::npos) << table;
  EXPECT_NE(table.find("C:\\SBBS\\NODE2            free\n"), std::string::npos) << table;
  // Node 2's record can be read, yet its caller must not appear, because no one holds the lock.
  EXPECT_EQ(table.find("GONE AWAY"), std::string::npos) << table;
  EXPECT_NE(table.find("C:\\SBBS\\NODE3            free\n"), std::string::npos) << table;
}

TEST(NodeTable, WhatEachStateSays) {
  struct Row {
    CallState state;
    const char* text;
  };
  for (const Row& r : {Row{CallState::Menu, "menu"}, Row{CallState::Help, "help"}, Row{CallState::Requests, "requests"},
                       Row{CallState::Transfer, "transfer"}, Row{CallState::Description, "description"},
                       Row{CallState::Summary, "summary"}}) {
    EXPECT_EQ(DoingText(Caller("A", r.state)), r.text);
  }
  // Total and Rate stay at their defaults here, so the text ends after the bytes received, with no
  // "of" part and no speed.
  NodeStatusRecord receiving = Caller("A", CallState::Transfer);
  receiving.Direction = 'R';
  receiving.File = "notes.txt";
  receiving.Bytes = 3000;
  EXPECT_EQ(DoingText(receiving), "receiving notes.txt, 3000 bytes");
}

TEST(NodeTable, ACallersControlsShowAsPictures) {
  NodeRow row;
  row.folder = "NODE1";
  row.holder = 42;
  // The name carries an escape sequence that sets a terminal's title, a bell and a line end, which
  // would also break the row in two.
  row.status = Caller("EVIL\x1b]2;X\x07\r\n DOE", CallState::Menu);
  for (ScreenView view : {ScreenView::Raw, ScreenView::Utf8}) {
    const std::string table = NodeTable({row}, view);
    // Looks at what follows the first newline and leaves out the table's last byte, its closing
    // newline. The cast matters: where char is signed, a byte of 0x80 or more would be negative
    // and count as a control.
    for (char c : table.substr(table.find('\n') + 1, table.size() - table.find('\n') - 2))
      EXPECT_FALSE(static_cast<unsigned char>(c) < 32) << int(c);
  }
}

}  // namespace
}  // namespace kx
