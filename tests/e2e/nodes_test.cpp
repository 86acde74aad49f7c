// Several doors on one board: a second door on a SuperBBS folder that a
// call holds touches nothing and tells its caller that the node is busy.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace kx::e2e {
namespace {

constexpr char kMenuPrompt[] = "Please enter your selection (1-4): ";

TEST(Nodes, ASecondDoorOnABusyFolderChangesNothing) {
  SampleTree tree;
  CallerLine first_line(LineUse::OpenPty, tree.Scratch().Str());
  Caller first;
  auto door = tree.StartDoor(first_line);
  ASSERT_TRUE(first_line.Connect(first));
  ASSERT_TRUE(first.Expect(kMenuPrompt));
  first.Send("3");
  ASSERT_TRUE(first.Expect("\x10 "));
  ASSERT_TRUE(first.Type("tools.zip"));
  ASSERT_TRUE(first.Key('\r'));
  ASSERT_TRUE(first.Expect("\x10 "));
  ASSERT_TRUE(first.Key('\r'));
  ASSERT_TRUE(first.Expect(kMenuPrompt));

  const char* const files[] = {"SBBS/KESTRIX.PTH", "SBBS/KESTRIX.DIR", "SBBS/EXITINFO.BBS", "SBBS/SYSTEM.LOG"};
  std::map<std::string, std::string> before;
  for (const char* f : files) before[f] = tree.Exists(f) ? tree.Read(f) : "(none)";

  CallerLine second_line(LineUse::OpenPty, tree.Scratch().Str());
  Caller second;
  Spawn s;
  s.argv = {Bin("kestrix")};
  s.env = tree.Env();
  s.cwd = tree.Scratch() / "run";
  s.out_path = tree.Scratch() / "second.out";
  s.err_path = tree.Scratch() / "second.err";
  second_line.Prepare(s);
  Process second_door(s);
  ASSERT_TRUE(second_line.Connect(second));
  ASSERT_TRUE(second.Expect("This node is busy with another call. Please call again later."));
  EXPECT_EQ(second_door.Wait(), 1);
  const std::string err = ReadFile(tree.Scratch() / "second.err");
  EXPECT_NE(err.find("C:\\SBBS\\ is in use by process " + std::to_string(door->Pid())), std::string::npos) << err;
  EXPECT_NE(ReadFile(tree.Scratch() / "second.out").find("in use by process"), std::string::npos);
  EXPECT_EQ(second.Received().find(kMenuPrompt), std::string::npos);

  for (const char* f : files) EXPECT_EQ(tree.Exists(f) ? tree.Read(f) : "(none)", before[f]) << f;
  first.Send("4");
  EXPECT_EQ(door->Wait(), 0);
  EXPECT_EQ(tree.Read("SBBS/KESTRIX.PTH").substr(8, 9), "TOOLS.ZIP");
}

}  // namespace
}  // namespace kx::e2e
