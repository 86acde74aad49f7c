#include "platform/host/process_tree.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace kx {
namespace {

TEST(ProcessTree, ParentOfReadsProcEvenForStrangeNames) {
  EXPECT_EQ(ParentOf(::getpid()), ::getppid());
  // A process whose name holds blanks, digits and brackets of its own.
  int named[2], release[2];
  ASSERT_EQ(::pipe(named), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_NAME, "x) S 1 (y");
    char c = 'n';
    (void)!::write(named[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(named[0], &c, 1), 1);
  EXPECT_EQ(ParentOf(child), ::getpid());
  (void)!::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(ParentOf(child).has_value());
  for (int fd : {named[0], named[1], release[0], release[1]}) ::close(fd);
}

// In a grandchild: its parent and the test are its ancestors; a sibling of
// its parent's, itself and nobody are not.
TEST(ProcessTree, AncestorsAreTheChainOfParents) {
  const pid_t test = ::getpid();
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t sibling = ::fork();
  if (sibling == 0) {
    char c;
    ::close(hold[1]);
    (void)!::read(hold[0], &c, 1);
    ::_exit(0);
  }
  const pid_t middle = ::fork();
  if (middle == 0) {
    const pid_t leaf = ::fork();
    if (leaf == 0) {
      const bool right = IsAncestor(::getppid()) && IsAncestor(test) && !IsAncestor(sibling) &&
                         !IsAncestor(::getpid()) && !IsAncestor(0) && !IsAncestor(-1);
      ::_exit(right ? 0 : 1);
    }
    int status = 0;
    ::waitpid(leaf, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(middle, &status, 0), middle);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(hold[0]);
  ::close(hold[1]);
  ::waitpid(sibling, &status, 0);
}

}  // namespace
}  // namespace kx
