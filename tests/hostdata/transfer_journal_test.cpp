/*
 * Fills a transfer journal record, encodes it, checks two fields byte by byte and the rest by
 * decoding. A record cut to ten bytes must decode to the defaults, with nothing pending.
 */
#include "hostdata/transfer_journal.h"

#include <gtest/gtest.h>

#include <string>

namespace kx {
namespace {

TEST(TransferJournal, EveryFieldAtItsOffsetAndBack) {
  TransferJournalRecord r;
  // 70000 is above 65535, so a 16-bit field would bring back 4464.
  r.Next = 70000;
  r.Pending = true;
  r.Named = TransferJournalRecord::Naming::Perhaps;
  r.UserName = "JOHN DOE";
  r.CountersBefore = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10);
  r.CountersAfter = std::string(10, '\xff');
  r.Keeping = true;
  // Eight different bytes show the order on disk, lowest first, and the set top bit shows that no
  // sign gets in the way.
  r.CallId = 0xFEDCBA9876543210ull;
  // The low half is 7 and the high half 5, so a field cut to 32 bits would lose the 5.
  r.LogFrom = (std::int64_t{5} << 32) + 7;
  r.KeptNumber = 1234;
  const std::string raw = r.Encode();
  ASSERT_EQ(raw.size(), TransferJournalRecord::kSize);
  EXPECT_EQ(raw.substr(TransferJournalRecord::kCall, 8), "\x10\x32\x54\x76\x98\xBA\xDC\xFE");
  EXPECT_EQ(raw.substr(TransferJournalRecord::kLogFrom, 8), std::string("\x07\0\0\0\x05\0\0\0", 8));
  const TransferJournalRecord back = TransferJournalRecord::Decode(raw);
  EXPECT_EQ(back.Next, r.Next);
  EXPECT_TRUE(back.Pending);
  EXPECT_EQ(back.Named, r.Named);
  EXPECT_EQ(back.UserName, r.UserName);
  EXPECT_EQ(back.CountersBefore, r.CountersBefore);
  EXPECT_EQ(back.CountersAfter, r.CountersAfter);
  EXPECT_TRUE(back.Keeping);
  EXPECT_EQ(back.CallId, r.CallId);
  EXPECT_EQ(back.LogFrom, r.LogFrom);
  EXPECT_EQ(back.KeptNumber, r.KeptNumber);
  // Encoding the decoded record again also catches bytes that the field comparisons do not look
  // at.
  EXPECT_EQ(back.Encode(), raw);
  // Torn or begun and never written: a new journal.
  const TransferJournalRecord short_one = TransferJournalRecord::Decode(raw.substr(0, 10));
  EXPECT_FALSE(short_one.Pending);
  EXPECT_EQ(short_one.Next, 0u);
}

}  // namespace
}  // namespace kx
