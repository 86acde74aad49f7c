/*
 * Pins the byte layouts of two fixed-size transfer records. The path file record is only encoded
 * and compared whole; the log record is decoded from a hand-built buffer, encoded, and decoded
 * again. The buffer is filled with marker bytes so that leftovers carried into the output show up.
 */
#include "hostdata/transfer_records.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/bytes.h"
#include "platform/version.h"

namespace kx {
namespace {

TEST(PathFileRecord, BlankPaddedFieldsWithoutAnEndByte) {
  const std::string rec = PathFileRecord::Encode("README.TXT", "v" + std::string(kVersion) + "\xE1");
  ASSERT_EQ(rec.size(), 248u);
  // 'U', seven blanks, the name, 80 blanks and the comment, blank-padded.
  const std::string comment = "File transferred by Kestrix v" + std::string(kVersion) + "\xE1";
  // The widths add up to the record size: 1 + 7 + 80 + 80 + 80 = 248.
  EXPECT_EQ(rec, "U" + std::string(7, ' ') + Fixed("README.TXT", 80) + std::string(80, ' ') + Fixed(comment, 80));
  EXPECT_EQ(rec.find('\0'), std::string::npos);
}

TEST(TransferLogRecord, FieldsAtTheirOffsets) {
  std::string raw(256, '\xAA');
  raw[8] = 'S';
  const std::string path = std::string("C:\\FILES\\FOO.ZIP") + '\0' + "junk";
  raw.replace(9, path.size(), path);
  raw[88] = 'D';
  // The description fills all 80 bytes with no NUL, so decoding has to stop at the field's width.
  raw.replace(89, 80, std::string(80, 'd'));
  PutS16(raw, 169, -5);
  const std::string sent = std::string("my file.zip") + '\0' + "junk";
  raw.replace(171, sent.size(), sent);
  PutU16(raw, 241, 0xFFFF);
  PutS32(raw, 245, -2);

  const TransferLogRecord r = TransferLogRecord::Decode(raw);
  EXPECT_EQ(r.Direction, 'S');
  // The path keeps its full 79 bytes, with the NUL and what follows it, whereas the sent name
  // below is cut at its NUL.
  EXPECT_EQ(r.FilePath, raw.substr(9, 79));
  EXPECT_EQ(r.Result, 'D');
  EXPECT_EQ(r.Description, std::string(80, 'd'));
  EXPECT_EQ(r.Cps, -5);
  EXPECT_EQ(r.SentName, "my file.zip");
  EXPECT_EQ(r.FileDate, 0xFFFF);
  EXPECT_EQ(r.FileSize, -2);

  // Written back, the fields read the same and every byte not read is 0.
  const std::string encoded = r.Encode();
  ASSERT_EQ(encoded.size(), 256u);
  const TransferLogRecord again = TransferLogRecord::Decode(encoded);
  EXPECT_EQ(again.FilePath, r.FilePath);
  EXPECT_EQ(again.Cps, r.Cps);
  EXPECT_EQ(again.FileSize, r.FileSize);
  EXPECT_EQ(encoded.substr(0, 8), std::string(8, '\0'));
  // The name takes 11 of the 70 bytes and zeros take the other 59, so the old "junk" is gone.
  EXPECT_EQ(encoded.substr(171, 70), "my file.zip" + std::string(59, '\0'));
  EXPECT_EQ(encoded.substr(243, 2), std::string(2, '\0'));
  EXPECT_EQ(encoded.substr(249, 7), std::string(7, '\0'));
  TransferLogRecord short_path;
  short_path.FilePath = "C:\\UP\\A.ZIP";
  // The path is 11 characters long and starts at offset 9, so byte 20 is the first one after it.
  EXPECT_EQ(short_path.Encode()[9 + 11], '\0');
}

}  // namespace
}  // namespace kx
