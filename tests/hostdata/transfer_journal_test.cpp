#include "hostdata/transfer_journal.h"

#include <gtest/gtest.h>

#include <string>

namespace kx {
namespace {

TEST(TransferJournal, EveryFieldAtItsOffsetAndBack) {
  TransferJournalRecord r;
  r.Next = 70000;
  r.Pending = true;
  r.CallerGone = true;
  r.UserName = "JOHN DOE";
  r.CountersBefore = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10);
  r.CountersAfter = std::string(10, '\xff');
  r.Patch = ListPatch{(std::int64_t{5} << 32) + 7, (std::int64_t{5} << 32) + 9, "\r\nNEW.ZIP [0]x\r\n"};
  const std::string raw = r.Encode();
  ASSERT_EQ(raw.size(), TransferJournalRecord::kSize);
  const TransferJournalRecord back = TransferJournalRecord::Decode(raw);
  EXPECT_EQ(back.Next, r.Next);
  EXPECT_TRUE(back.Pending);
  EXPECT_TRUE(back.CallerGone);
  EXPECT_EQ(back.UserName, r.UserName);
  EXPECT_EQ(back.CountersBefore, r.CountersBefore);
  EXPECT_EQ(back.CountersAfter, r.CountersAfter);
  ASSERT_TRUE(back.Patch);
  EXPECT_EQ(back.Patch->from, r.Patch->from);
  EXPECT_EQ(back.Patch->to, r.Patch->to);
  EXPECT_EQ(back.Patch->bytes, r.Patch->bytes);
  EXPECT_EQ(back.Encode(), raw);
  EXPECT_FALSE(TransferJournalRecord::Decode(raw.substr(0, 10)).Pending);
}

}  // namespace
}  // namespace kx
