// A caller who hangs up at any moment of a whole call: the door always
// leaves through its closing sequence with status 0, and a transfer that
// had finished keeps every credit.
#include <gtest/gtest.h>

#include <set>

#include "tests/faults/fault_support.h"

namespace kx {
namespace {

using test::CallDoor;
using test::CallTree;
using test::TypeAfter;

// The typical call: choice 3 with two requests, choice 1, a description
// for the upload, a key at the end.
void ScriptCaller(FakeFossil& fossil) {
  TypeAfter(fossil, test::kMenuPrompt, "3");
  TypeAfter(fossil, test::kRequestPrompt, "foo.zip\r");
  TypeAfter(fossil, test::kRequestPrompt, "bar.zip\r");
  TypeAfter(fossil, test::kRequestPrompt, "\r");
  TypeAfter(fossil, test::kMenuPrompt, "1");
  TypeAfter(fossil, test::kDescribePrompt, "Cool\r");
  TypeAfter(fossil, test::kAnyKeyPrompt, "x");
}

std::string UploadLine(const std::string& description) { return "NEW.ZIP      [0]" + Fixed(description, 42) + "\r\n"; }

struct Sweep {
  bool dead_line;          // output stops leaving once the carrier is gone
  std::size_t max_accept;  // bytes one block write takes
};

void RunSweep(const Sweep& sweep) {
  const test::CallFiles before = test::GoodCallFiles();

  // The whole call without a hang-up, to know what it credits and how many
  // driver requests it makes.
  CallTree whole_tree;
  CallDoor whole(whole_tree);
  whole.fossil.max_accept = sweep.max_accept;
  ScriptCaller(whole.fossil);
  ASSERT_EQ(whole.Run(), 0);
  ASSERT_TRUE(whole.PortReleasedAtTheEnd());
  ASSERT_EQ(whole.child.runs.size(), 1u);
  const std::string credited_list = whole_tree.Read("FILES/FILES.BBS");
  const std::string credited_caller = whole_tree.Read("SBBS/EXITINFO.BBS");
  const std::string credited_log = whole_tree.Read("SBBS/SYSTEM.LOG");
  ASSERT_EQ(credited_list, "FOO.ZIP      [4]Nice file\r\nBAR.ZIP      [10]Other file\r\n\x1a");
  ASSERT_EQ(whole_tree.Read("UP/FILES.BBS"), before.bytes.at("UP/FILES.BBS") + UploadLine("Cool"));
  ExitInfoRecord credited;
  credited.raw = credited_caller;
  EXPECT_EQ(credited.Counter(ExitInfoRecord::kUploads), 4);
  EXPECT_EQ(credited.Counter(ExitInfoRecord::kUploadKb), 14);
  EXPECT_EQ(credited.Counter(ExitInfoRecord::kDownloads), 7);
  EXPECT_EQ(credited.Counter(ExitInfoRecord::kDownloadKb), 24);
  EXPECT_EQ(credited.Counter(ExitInfoRecord::kTodayDownloadKb), 14);
  const std::string entry = "05-Mar-94 14:07  ";
  ASSERT_EQ(credited_log, entry + "Kestrix: JOHN DOE entered BiModem\r\n" + entry +
                              "Kestrix: User returned from BiModem\r\n" + entry + "Download-B C:\\FILES\\FOO.ZIP\r\n" +
                              entry + "Download-B C:\\FILES\\BAR.ZIP\r\n" + entry +
                              "Upload-B C:\\UP\\NEW.ZIP      \r\n");

  // What the upload line may say when the caller hangs up while typing.
  std::set<std::string> upload_lines = {UploadLine(test::kNoDescription)};
  for (std::size_t n = 1; n <= 4; ++n) upload_lines.insert(UploadLine(std::string("Cool").substr(0, n)));

  const long total = static_cast<long>(whole.fossil.requests.size());
  long transferred = 0, hung_up_before = 0;
  for (long k = 0; k <= total; ++k) {
    CallTree tree;
    CallDoor door(tree);
    door.fossil.max_accept = sweep.max_accept;
    door.fossil.dead_after_drop = sweep.dead_line;
    door.fossil.drop_carrier_at_request = k;
    // Time moves on, so a dead line's output is given up in the end.
    door.clock.step_ms = 500;
    ScriptCaller(door.fossil);

    ASSERT_EQ(door.Run(), 0) << "carrier lost at request " << k;
    ASSERT_TRUE(door.PortReleasedAtTheEnd()) << "carrier lost at request " << k;
    EXPECT_FALSE(tree.drive.Exists("SBBS/KESTRIX.ICL")) << k;
    if (door.child.runs.size() == 1) {
      ++transferred;
      EXPECT_EQ(tree.Read("FILES/FILES.BBS"), credited_list) << "carrier lost at request " << k;
      EXPECT_EQ(tree.Read("SBBS/EXITINFO.BBS"), credited_caller) << "carrier lost at request " << k;
      EXPECT_EQ(tree.Read("SBBS/SYSTEM.LOG"), credited_log) << "carrier lost at request " << k;
      const std::string up = tree.Read("UP/FILES.BBS");
      const std::string old = before.bytes.at("UP/FILES.BBS");
      EXPECT_TRUE(up.substr(0, old.size()) == old && upload_lines.count(up.substr(old.size())))
          << "carrier lost at request " << k << ": " << up;
    } else {
      ++hung_up_before;
      EXPECT_TRUE(door.child.runs.empty());
      for (const char* name : {"FILES/FILES.BBS", "UP/FILES.BBS", "SBBS/EXITINFO.BBS"})
        EXPECT_EQ(tree.Read(name), before.bytes.at(name)) << name << ", carrier lost at request " << k;
      EXPECT_EQ(tree.Read("SBBS/SYSTEM.LOG"), "") << "carrier lost at request " << k;
    }
  }
  // The sweep reached both sides of the transfer.
  EXPECT_GT(transferred, 0);
  EXPECT_GT(hung_up_before, 0);
}

TEST(CarrierLoss, AtEveryRequestOfAWholeCall) { RunSweep({false, SIZE_MAX}); }

// Lines that take a few bytes per block write and, once the caller has
// gone, no bytes at all.
TEST(CarrierLoss, AtEveryRequestOfADeadSlowLine) { RunSweep({true, 7}); }

}  // namespace
}  // namespace kx
