/*
 * Sends one node status record through Encode and Decode and compares the fields, then decodes a
 * cut-off copy and one with an altered state byte to see the defaults come back.
 */
#include "hostdata/node_status.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(NodeStatusRecord, FieldsGoBackAsTheyCame) {
  NodeStatusRecord r;
  r.Since = {2026, 12, 21, 14, 2, 59};
  r.State = CallState::Transfer;
  r.Direction = 'R';
  r.Caller = "JOHN DOE";
  r.Place = "SPRINGFIELD";
  r.File = "TOOLS.ZIP";
  // Five billion does not fit in 32 bits, so the byte count has to travel in a wider field to come
  // back whole.
  r.Bytes = 5'000'000'000;
  r.Total = -1;
  r.Rate = 123456;
  const std::string raw = r.Encode();
  ASSERT_EQ(raw.size(), NodeStatusRecord::kSize);
  const NodeStatusRecord back = NodeStatusRecord::Decode(raw);
  EXPECT_EQ(back.Since.year, 2026);
  EXPECT_EQ(back.Since.second, 59);
  EXPECT_EQ(back.State, CallState::Transfer);
  EXPECT_EQ(back.Direction, 'R');
  EXPECT_EQ(back.Caller, "JOHN DOE");
  EXPECT_EQ(back.Place, "SPRINGFIELD");
  EXPECT_EQ(back.File, "TOOLS.ZIP");
  EXPECT_EQ(back.Bytes, 5'000'000'000);
  EXPECT_EQ(back.Total, -1);
  EXPECT_EQ(back.Rate, 123456u);
  // A short or unknown record reads as a new one.
  EXPECT_EQ(NodeStatusRecord::Decode(raw.substr(0, 10)).Caller, "");
  std::string odd = raw;
  // Only the state byte changes, and 99 decodes as StartUp instead of passing through as a value
  // outside the states in use.
  odd[NodeStatusRecord::kState] = 99;
  EXPECT_EQ(NodeStatusRecord::Decode(odd).State, CallState::StartUp);
}

}  // namespace
}  // namespace kx
