/*
 * Runs two filename checks over tables of good and bad names: one for names typed by a caller, one
 * for names taken from a list. Both let wildcards through and refuse drives, folder separators,
 * parent steps and control bytes.
 */
#include "hostdata/request_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

TEST(RequestName, TypedNamesTheDoorAccepts) {
  struct Row {
    std::string name;
    bool ok;
  };
  // Bytes from 0x80 up are accepted, but 0x7F is not. The name holding a NUL is given its length
  // of 2, or it would end at "A".
  const std::vector<Row> rows = {
      {"README.TXT", true}, {"*.*", true},      {"A?C.ZIP", true},   {"MY FILE", true},
      {"\x80\xE1.TXT", true}, {"A.B.C", true},    {"..", false},       {"X..", false},
      {"C:", false},        {"\\X", false},     {"/X", false},       {std::string("A\0", 2), false},
      {"A\x1f", false},     {"A\x7f", false},   {".", false},
  };
  for (const auto& r : rows) EXPECT_EQ(RequestNameAcceptable(r.name), r.ok) << r.name;
}

TEST(RequestName, ListedNamesThatLeaveTheAreasAreRefused) {
  for (std::string ok : {"README.TXT", "*.ZIP", "A?C"}) EXPECT_TRUE(RequestStaysInAreas(ok)) << ok;
  for (std::string bad : {"", "..\\CONFIG.BBS", "C:X.ZIP", "SUB\\X", "/etc/passwd", "..", "A\x01", "A\x7f"})
    EXPECT_FALSE(RequestStaysInAreas(bad)) << bad;
}

}  // namespace
}  // namespace kx
