// Several doors on one board: a second door on a SuperBBS folder that a
// call holds touches nothing and tells its caller that the node is busy;
// the launcher gives each caller the first free node.
#include <gtest/gtest.h>

#include "platform/host/file_system.h"
#include "platform/dos_path.h"
#include "platform/node_lock.h"
#include "tests/e2e/e2e_support.h"

namespace kx::e2e {
namespace {

constexpr char kMenuPrompt[] = "Please enter your selection (1-4): ";

// Whatever became of the lock file meanwhile: removed, or replaced by
// another file, the folder is still the first call's.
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

  const std::string lock = tree / "SBBS/KESTRIX.LCK";
  const struct {
    const char* what;
    std::function<void()> spoil;
    std::string holder;  // as the second door names it
  } rounds[] = {
      {"as it stands", [] {}, " by process " + std::to_string(door->Pid())},
      {"removed", [&] { fs::remove(lock); }, ""},
      {"replaced by another file",
       [&] {
         tree.Write("other.lck", "");
         fs::rename(tree / "other.lck", lock);
       },
       ""},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.what);
    round.spoil();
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
    const std::string in_use = "C:\\SBBS\\ is in use" + round.holder + "\n";
    const std::string err = ReadFile(tree.Scratch() / "second.err");
    EXPECT_TRUE(err.ends_with(in_use)) << err;
    EXPECT_NE(ReadFile(tree.Scratch() / "second.out").find("is in use" + round.holder + "\r\n"), std::string::npos);
    EXPECT_EQ(second.Received().find(kMenuPrompt), std::string::npos);
    for (const char* f : files) EXPECT_EQ(tree.Exists(f) ? tree.Read(f) : "(none)", before[f]) << f;
  }

  first.Send("4");
  EXPECT_EQ(door->Wait(), 0);
  EXPECT_EQ(tree.Read("SBBS/KESTRIX.PTH").substr(8, 9), "TOOLS.ZIP");
}

// The process that holds a node folder's lock (a host path), 0 when free.
pid_t NodeHolder(const std::string& folder) {
  return NodeLock::Holder(DosPaths(Environment(), HostFileSystem()), folder + "/").value_or(0);
}

// kestrix-node on the folders given running `program`, its output and
// errors in the scratch folder under `name`.
Spawn Launch(const SampleTree& tree, const std::vector<std::string>& folders,
             const std::vector<std::string>& program, const std::string& name) {
  Spawn s;
  s.argv = {Bin("kestrix-node")};
  s.argv.insert(s.argv.end(), folders.begin(), folders.end());
  s.argv.push_back("--");
  s.argv.insert(s.argv.end(), program.begin(), program.end());
  s.env = tree.Env();
  s.cwd = tree.Scratch() / "run";
  s.out_path = tree.Scratch() / (name + ".out");
  s.err_path = tree.Scratch() / (name + ".err");
  return s;
}

TEST(Nodes, TheLauncherTakesTheFirstFreeNodeAndHoldsItForTheDoor) {
  SampleTree tree(3);
  const std::string node1 = tree / "SBBS/NODE1", node2 = tree / "SBBS/NODE2", node3 = tree / "SBBS/NODE3";
  auto launch = [&](const std::vector<std::string>& folders, const std::vector<std::string>& program,
                    const std::string& name) { return Launch(tree, folders, program, name); };
  const std::vector<std::string> all = {node1, "C:\\SBBS\\NODE2", node3};

  // Two calls elsewhere hold nodes 1 and 2; the pid stays the same across exec.
  Process first(launch(all, {"/bin/sleep", "600"}, "first"));
  ASSERT_TRUE(WaitFor([&] { return NodeHolder(node1) == first.Pid(); }));
  Process second(launch(all, {"/bin/sleep", "600"}, "second"));
  ASSERT_TRUE(WaitFor([&] { return NodeHolder(node2) == second.Pid(); }));

  Process shown(launch(all, {"/bin/sh", "-c", "echo \"$SBBS\""}, "shown"));
  EXPECT_EQ(shown.Wait(), 0);
  EXPECT_EQ(ReadFile(tree.Scratch() / "shown.out"), node3 + "\n");
  EXPECT_EQ(NodeHolder(node3), 0);

  CallerLine line(LineUse::Stdio, tree.Scratch().Str());
  Caller caller;
  Spawn s = launch(all, {Bin("kestrix")}, "door");
  line.Prepare(s);
  Process door(s);
  ASSERT_TRUE(line.Connect(caller));
  ASSERT_TRUE(caller.Expect(kMenuPrompt));
  EXPECT_EQ(NodeHolder(node3), door.Pid());

  Process busy(launch(all, {"/bin/true"}, "busy"));
  EXPECT_EQ(busy.Wait(), 1);
  EXPECT_EQ(ReadFile(tree.Scratch() / "busy.out"), "All nodes are busy. Please call again later.\r\n");

  EXPECT_TRUE(caller.Key('4'));
  EXPECT_TRUE(caller.ReadToEnd());
  EXPECT_EQ(door.Wait(), 0) << ReadFile(tree.Scratch() / "door.err");
  EXPECT_EQ(NodeHolder(node3), 0);
}

// On a real board kestrix-node's program is the BBS's front end, which logs
// the caller in and runs the door as its child: the front end holds the
// node's lock for the call, and the door takes the node as the call's.
TEST(Nodes, AFrontEndThatRunsTheDoorAsItsChildHoldsTheNodeForIt) {
  SampleTree tree(1);
  const std::string node1 = tree / "SBBS/NODE1";
  auto launch = [&](const std::vector<std::string>& program, const std::string& name) {
    return Launch(tree, {node1}, program, name);
  };
  CallerLine line(LineUse::Stdio, tree.Scratch().Str());
  Caller caller;
  // The shell stands in for the front end: it runs the door and goes on.
  Spawn s = launch({"/bin/sh", "-c", "\"$0\"; status=$?; exit $status", Bin("kestrix")}, "front-end");
  line.Prepare(s);
  Process front_end(s);
  ASSERT_TRUE(line.Connect(caller));
  ASSERT_TRUE(caller.Expect(kMenuPrompt)) << ReadFile(tree.Scratch() / "front-end.err");
  EXPECT_EQ(NodeHolder(node1), front_end.Pid());

  Process busy(launch({"/bin/true"}, "busy"));
  EXPECT_EQ(busy.Wait(), 1);

  EXPECT_TRUE(caller.Key('4'));
  EXPECT_TRUE(caller.ReadToEnd());
  EXPECT_EQ(front_end.Wait(), 0) << ReadFile(tree.Scratch() / "front-end.err");
  EXPECT_EQ(NodeHolder(node1), 0);
}

}  // namespace
}  // namespace kx::e2e
