/*
 * Drives the telnet layer in both directions. Incoming chunks go through Receive, which returns
 * the caller's data without commands and queues answers that TakeReplies hands over. Outgoing
 * bytes are escaped by EscapeOutgoing, and Carried maps a partial write of the escaped form back
 * to the original bytes. The filter remembers options and half-read commands between calls, so the
 * order of chunks matters; the outgoing helpers are static and keep nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/telnet_filter.h"

namespace kx {
namespace {

using namespace std::string_literals;

// The s suffix keeps the full length of a literal, which matters in this file because many of them
// hold NUL bytes.
const std::string kIac = "\xFF"s;
std::string Cmd(unsigned char verb, unsigned char option) { return kIac + char(verb) + char(option); }
constexpr unsigned char DONT = 254, DO = 253, WONT = 252, WILL = 251;

TEST(TelnetFilter, GreetingOffersEchoGoAheadAndBinary) {
  EXPECT_EQ(TelnetFilter::Greeting(), Cmd(WILL, 1) + Cmd(WILL, 3) + Cmd(DO, 0) + Cmd(WILL, 0));
}

TEST(TelnetFilter, ReceiveStripsCommandsAndAnswersRefusals) {
  struct Row {
    const char* name;
    // Each chunk is one Receive call on the same filter, which is how a command cut between two
    // reads is tested.
    std::vector<std::string> chunks;
    std::string data;
    std::string replies;
  };
  // CR NUL shrinks to CR only while the caller is not in binary mode. A repeated offer gets no
  // second answer: WILL 24 sent twice yields one DONT 24, so two sides cannot keep answering each
  // other. Literals such as "\xff" "b" are split because b would be read as another hex digit.
  const std::vector<Row> rows = {
      {"plain bytes", {"abc\x01\x7f\xfe"s}, "abc\x01\x7f\xfe"s, ""},
      {"IAC IAC is one 255", {"a\xff\xff" "b"s}, "a\xff" "b"s, ""},
      {"IAC IAC split over reads", {"a\xff"s, "\xff" "b"s}, "a\xff" "b"s, ""},
      {"CR NUL is CR", {"x\r\0y"s}, "x\ry"s, ""},
      {"CR NUL split over reads", {"x\r"s, "\0y"s}, "x\ry"s, ""},
      {"CR LF stays", {"\r\n"s}, "\r\n"s, ""},
      {"answers to our offers are taken silently",
       {Cmd(DO, 1) + Cmd(DO, 3) + Cmd(DO, 0) + Cmd(WILL, 0) + "k"}, "k", ""},
      {"binary from the caller keeps CR NUL", {Cmd(WILL, 0) + "\r\0"s}, "\r\0"s, ""},
      {"the caller leaving binary brings CR NUL back", {Cmd(WILL, 0) + Cmd(WONT, 0) + "\r\0"s}, "\r"s,
       Cmd(DONT, 0)},
      {"unknown option offered by the caller is refused once",
       {Cmd(WILL, 24) + "a", Cmd(WILL, 24) + "b"}, "ab", Cmd(DONT, 24)},
      {"unknown option asked of us is refused once", {Cmd(DO, 31), Cmd(DO, 31)}, "", Cmd(WONT, 31)},
      {"go-ahead suppression offered by the caller is taken", {Cmd(WILL, 3)}, "", Cmd(DO, 3)},
      {"the caller turning our echo off", {Cmd(DONT, 1), Cmd(DONT, 1)}, "", Cmd(WONT, 1)},
      {"negotiation cut between reads", {"\xff"s, "\xfb"s, "\x18z"s}, "z", Cmd(DONT, 24)},
      {"subnegotiation with an escaped 255 inside",
       {"a\xff\xfa\x18\x00xterm\xff\xff\xff\xf0" "b"s}, "ab", ""},
      {"subnegotiation over reads", {"\xff\xfa\x1f"s, "\x00\x50"s, "\xff"s, "\xf0!"s}, "!", ""},
      {"two-byte commands vanish", {"\xff\xf1" "a\xff\xf9" "b\xff\xf6"s}, "ab", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh filter for each row, since options agreed in one row would change the next.
    TelnetFilter filter;
    std::string data, replies;
    for (const auto& chunk : row.chunks) {
      data += filter.Receive(chunk);
      replies += filter.TakeReplies();
    }
    EXPECT_EQ(data, row.data);
    EXPECT_EQ(replies, row.replies);
  }
}

TEST(TelnetFilter, EscapeOutgoingDoublesEvery255) {
  EXPECT_EQ(TelnetFilter::EscapeOutgoing(""), "");
  EXPECT_EQ(TelnetFilter::EscapeOutgoing("plain\r\n"), "plain\r\n");
  EXPECT_EQ(TelnetFilter::EscapeOutgoing("a\xff" "b"s), "a\xff\xff" "b"s);
  EXPECT_EQ(TelnetFilter::EscapeOutgoing("\xff\xff"s), "\xff\xff\xff\xff"s);
  EXPECT_EQ(TelnetFilter::EscapeOutgoing("\0\xfe"s), "\0\xfe"s);
}

TEST(TelnetFilter, CarriedCountsBytesWhoseEscapedFormLeft) {
  struct Row {
    std::string bytes;
    // Counted in escaped bytes, whereas `carried` counts bytes of the original.
    std::size_t written;
    std::size_t carried;
    bool split;
  };
  // "a", 255, "b" leaves as a 255 255 b. After 2 escaped bytes the 255 counts as carried but its
  // second half is still owed, so split is true; after 3 the count is still 2 and split is false.
  const std::vector<Row> rows = {
      {"ab", 0, 0, false},          {"ab", 1, 1, false},           {"ab", 2, 2, false},
      {"\xff"s, 1, 1, true},        {"\xff"s, 2, 1, false},        {"a\xff" "b"s, 2, 2, true},
      {"a\xff" "b"s, 3, 2, false},  {"a\xff" "b"s, 4, 3, false},   {"\xff\xff"s, 3, 2, true},
      {"", 0, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.bytes) + " " + std::to_string(row.written));
    // Starts as the opposite of the expected value, so the check fails if Carried does not set it.
    bool split = !row.split;
    EXPECT_EQ(TelnetFilter::Carried(row.bytes, row.written, split), row.carried);
    EXPECT_EQ(split, row.split);
  }
}

TEST(TelnetFilter, EscapedBytesComeBackAsSent) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  TelnetFilter filter;
  filter.Receive(Cmd(WILL, 0));  // binary both ways, as a ZMODEM caller has it
  // Sending the 256 values twice also puts a 255 directly before a 0 in the middle.
  EXPECT_EQ(filter.Receive(TelnetFilter::EscapeOutgoing(all + all)), all + all);
  EXPECT_EQ(filter.TakeReplies(), "");
}

}  // namespace
}  // namespace kx
