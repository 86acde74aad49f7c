/*
 * Checks the 256-byte record written for each transferred file, and the log file that collects
 * such records. EncodeLogEntry lays a LogEntry out at fixed offsets; CpsOf, DosDateOf and
 * LogSizeOf squeeze a rate, a time and a size into the narrow fields it offers. TransferLog
 * empties its file when constructed, and Add then appends one encoded record per call.
 */
#include "bimodem/log_writer.h"

#include <gtest/gtest.h>

#include "platform/host/file_system.h"
#include "platform/bytes.h"
#include "tests/support/temp_dir.h"

namespace kx::bimodem {
namespace {

TEST(TransferLogRecord, FieldsAtTheirOffsetsAndEveryOtherByteZero) {
  LogEntry e;
  e.direction = 'R';
  e.file_path = "C:\\FILES\\UPLOADS\\NEWFILE.TXT";
  e.result = TransferLogRecord::kDuplicate;
  e.cps = -5;
  e.file_date = 0x5d94;
  e.file_size = 12345678;
  e.sent_name = "new file.txt";
  const std::string rec = EncodeLogEntry(e);
  ASSERT_EQ(rec.size(), 256u);
  EXPECT_EQ(rec[8], 'R');
  EXPECT_EQ(rec.substr(9, e.file_path.size()), e.file_path);
  EXPECT_EQ(rec[88], 'D');
  EXPECT_EQ(rec.substr(89, 80), std::string(80, ' '));
  EXPECT_EQ(GetS16(rec, 169), -5);
  EXPECT_EQ(rec.substr(171, 12), "new file.txt");
  EXPECT_EQ(GetU16(rec, 241), 0x5d94);
  EXPECT_EQ(GetS32(rec, 245), 12345678);
  // Blanking each known field in a copy leaves the gaps and the unused ends of the texts, which
  // must then be zero throughout. The 83 bytes from 88 are the result letter, 80 blanks and the
  // two-byte rate.
  std::string rest = rec;
  rest.replace(8, 1, 1, '\0');
  rest.replace(9, e.file_path.size(), e.file_path.size(), '\0');
  rest.replace(88, 83, 83, '\0');
  rest.replace(171, 12, 12, '\0');
  rest.replace(241, 2, 2, '\0');
  rest.replace(245, 4, 4, '\0');
  EXPECT_EQ(rest, std::string(256, '\0'));
}

TEST(TransferLogRecord, LongTextsStayInTheirFields) {
  LogEntry e;
  e.file_path = std::string(100, 'X');
  e.sent_name = std::string(100, 'n');
  e.file_date = 0x1234;
  const std::string rec = EncodeLogEntry(e);
  // The path keeps its ending byte 0; the sent name may fill its field.
  EXPECT_EQ(rec.substr(9, 78), std::string(78, 'X'));
  EXPECT_EQ(rec[87], '\0');
  EXPECT_EQ(rec[88], ' ');
  EXPECT_EQ(rec.substr(171, 70), std::string(70, 'n'));
  // A name of 70 bytes fills 171 to 240, so one byte too many would spoil this date.
  EXPECT_EQ(GetU16(rec, 241), 0x1234);
}

TEST(TransferLogRecord, CpsIsTenTimesBytesPerSecondRoundedAndCapped) {
  // The value is bytes times 10000 over milliseconds: 1 byte in 4 ms gives 2500. The cap is the
  // largest signed 16-bit number, which also stands for bytes sent in no time; no bytes in no time
  // gives 0.
  const std::vector<std::tuple<long long, long long, int>> rows = {
      {2345, 1000, 23450},   {100, 1000, 1000},  {1, 4, 2500},   {5, 2000, 25},     {1, 8000, 1},
      {3, 16000, 2},         // 1.875 rounds to 2
      {1, 16000, 1},         // 0.625 rounds to 1
      {5, 20000, 2},         // 2.5 goes to the even 2
      {7, 20000, 4},         // 3.5 goes to the even 4
      {1000000, 1000, 32767}, {10, 0, 32767},  {0, 0, 0},     {0, 1000, 0},
  };
  for (const auto& [bytes, ms, cps] : rows) {
    SCOPED_TRACE(std::to_string(bytes) + " in " + std::to_string(ms));
    EXPECT_EQ(CpsOf(bytes, ms), cps);
  }
}

TEST(TransferLogRecord, DosDatesHeldToTheirRange) {
  auto at = [](int y, int m, int d) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = 12;
    // Lets mktime settle summer time itself; with noon as the hour, an hour's shift cannot change
    // the date.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  };
  EXPECT_EQ(DosDateOf(at(1994, 3, 5)), (14 << 9) | (3 << 5) | 5);
  EXPECT_EQ(DosDateOf(at(2025, 12, 31)), (45 << 9) | (12 << 5) | 31);
  // DOS years count from 1980, so an earlier date becomes 1 January 1980.
  EXPECT_EQ(DosDateOf(at(1970, 6, 1)), (0 << 9) | (1 << 5) | 1);
  EXPECT_EQ(LogSizeOf(5'000'000'000LL), 2147483647);
  EXPECT_EQ(LogSizeOf(-1), 0);
}

TEST(TransferLogFile, EmptiedWhenOpenedAndEachRecordWrittenAtOnce) {
  test::TempDir dir;
  dir.Write("KESTRIX.ICL", std::string(300, 'Z'));
  DosPaths paths{Environment(), HostFileSystem()};
  TransferLog log(paths, dir / "KESTRIX.ICL");
  EXPECT_EQ(dir.Read("KESTRIX.ICL"), "");
  LogEntry e;
  e.file_path = "C:\\A\\B.ZIP";
  log.Add(e);
  // Read while the log is still open, so a record held back until closing would be missed here.
  EXPECT_EQ(dir.Read("KESTRIX.ICL"), EncodeLogEntry(e));
  log.Add(e);
  EXPECT_EQ(dir.Read("KESTRIX.ICL").size(), 512u);
}

}  // namespace
}  // namespace kx::bimodem
