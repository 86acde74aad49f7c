#include "bimodem/command_line.h"

#include <gtest/gtest.h>

#include "bimodem/session.h"
#include "platform/fakes/memory_file_system.h"

namespace kx::bimodem {
namespace {

TEST(BimodemArgs, SwitchesInAnyCaseOrderAndSpacing) {
  struct Row {
    std::vector<std::string> args;
    std::optional<long long> speed;
    long long port;
    std::optional<long long> allowance;
    std::optional<long long> minutes;
    std::string log;
  };
  const std::vector<Row> rows = {
      // As the door splits its command line at blanks.
      {{"/B", "2400", "/L", "1", "/S", "500000", "/T", "37", "/E0", "/F", "/I", "C:\\SBBS\\KESTRIX.ICL"},
       2400, 1, 500000, 37, "C:\\SBBS\\KESTRIX.ICL"},
      // Values joined to their switches, lower case, another order.
      {{"/i", "c:\\sbbs\\kestrix.icl", "/t5", "/s10", "/l2", "/b0"}, 0, 2, 10, 5, "c:\\sbbs\\kestrix.icl"},
      // One argument holding the whole tail, unknown switches and stray words ignored.
      {{"/X 9 /B 38400 junk /I C:\\SBBS\\KESTRIX.ICL /Q"}, 38400, 1, std::nullopt, std::nullopt,
       "C:\\SBBS\\KESTRIX.ICL"},
      // A host path after /I may begin with "/" itself.
      {{"/I", "/srv/sbbs\\KESTRIX.ICL", "/S", "1"}, std::nullopt, 1, 1, std::nullopt, "/srv/sbbs\\KESTRIX.ICL"},
      // A time text that is no number gives no limit; a value never swallows the next switch.
      {{"/T", ";", "touch", "HACKED", "/S", "/I", "X.ICL"}, std::nullopt, 1, std::nullopt, std::nullopt, "X.ICL"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.front());
    const auto parsed = ParseBimodemArgs(row.args);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->speed, row.speed);
    EXPECT_EQ(parsed->port, row.port);
    EXPECT_EQ(parsed->allowance, row.allowance);
    EXPECT_EQ(parsed->minutes, row.minutes);
    EXPECT_EQ(parsed->log_path, row.log);
  }
}

TEST(BimodemArgs, MissingLogPathIsAUsageError) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"/B", "2400", "/S", "10"}, {"/B", "2400", "/I"}}) {
    EXPECT_FALSE(ParseBimodemArgs(args));
    MemoryFileSystem files;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunBimodem(args, Environment(), files), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("usage: bimodem"), std::string::npos);
    // Not even the log is touched.
    EXPECT_EQ(files.Changes(), 0);
  }
}

TEST(BimodemArgs, FolderOfTheLogPath) {
  EXPECT_EQ(DosFolderOf("C:\\SBBS\\KESTRIX.ICL"), "C:\\SBBS\\");
  EXPECT_EQ(DosFolderOf("/srv/sbbs\\KESTRIX.ICL"), "/srv/sbbs\\");
  EXPECT_EQ(DosFolderOf("C:KESTRIX.ICL"), "C:");
  EXPECT_EQ(DosFolderOf("KESTRIX.ICL"), "");
}

}  // namespace
}  // namespace kx::bimodem
