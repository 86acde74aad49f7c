/*
 * Tests confinement with the kernel's Landlock in two layers. The first tests are plain
 * computation and lookup: which rights an ABI version knows, which rules a program needs, and how
 * the program and its interpreter are found. The later ones start real programs such as cat and sh
 * under those rules plus a few granted folders, and judge by exit status, output and the files
 * left behind. These are skipped where the kernel offers no Landlock.
 */
#include "platform/host/confine.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/spawn.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

using namespace reach;
using test::TempDir;

// The bit positions are the kernel's own for Landlock file access. They are spelled out here so
// the expected values do not come from the code under test.
constexpr std::uint64_t kExecute = 1ULL << 0, kWriteFile = 1ULL << 1, kReadFile = 1ULL << 2, kReadDir = 1ULL << 3,
                        kRemoveFile = 1ULL << 5, kMakeDir = 1ULL << 7, kMakeReg = 1ULL << 8, kRefer = 1ULL << 13, kTruncate = 1ULL << 14,
                        kIoctlDev = 1ULL << 15;

TEST(LandlockRights, EachAbiHandlesTheRightsItKnows) {
  EXPECT_EQ(LandlockHandledRights(0), 0U);
  // 0x1FFF is bits 0 to 12, the rights of the first ABI. Version 2 adds bit 13, version 3 bit 14
  // and version 5 bit 15; version 4 adds none for files.
  EXPECT_EQ(LandlockHandledRights(1), 0x1FFFU);
  EXPECT_EQ(LandlockHandledRights(2), 0x1FFFU | kRefer);
  for (int abi : {3, 4}) EXPECT_EQ(LandlockHandledRights(abi), 0x1FFFU | kRefer | kTruncate) << abi;
  for (int abi : {5, 6, 7}) EXPECT_EQ(LandlockHandledRights(abi), 0xFFFFU) << abi;
}

TEST(LandlockRights, ARuleGrantsWhatItsAbiKnowsAndAFileOnlyFileRights) {
  // Each row gives the abstract permissions, the ABI and whether the path is a folder, then the
  // exact kernel bits expected. A right that does not fit is dropped, not refused: kMake and
  // kRemove on a file give 0.
  const struct {
    unsigned allow;
    int abi;
    bool folder;
    std::uint64_t rights;
  } rows[] = {
      {kRun | kRead, 1, false, kExecute | kReadFile},
      {kRead | kList, 1, true, kReadFile | kReadDir},
      {kRead | kList, 1, false, kReadFile},  // a file cannot be listed
      // Cutting a file short is a right of its own from ABI 3 on; before,
      // writing allows it.
      {kWrite, 2, false, kWriteFile},
      {kWrite, 3, false, kWriteFile | kTruncate},
      {kMake, 7, true, kMakeReg | kMakeDir},
      {kMake | kRemove, 7, false, 0},
      {kRemove, 1, true, kRemoveFile},
      {kDevice, 4, false, 0},
      {kRead | kWrite | kDevice, 5, false, kReadFile | kWriteFile | kTruncate | kIoctlDev},
      // Nothing links, renames across folders, removes folders or makes
      // devices, pipes, sockets or symbolic links.
      {kRun | kRead | kList | kWrite | kMake | kRemove | kDevice, 7, true,
       kExecute | kReadFile | kReadDir | kWriteFile | kTruncate | kMakeReg | kMakeDir | kRemoveFile | kIoctlDev},
      {kRead, 0, true, 0},
  };
  for (const auto& r : rows)
    EXPECT_EQ(LandlockRights(r.allow, r.abi, r.folder), r.rights) << r.allow << " at ABI " << r.abi << (r.folder ? " folder" : " file");
}

TEST(RunRules, TheProgramItsLibrariesAndNothingElseOfTheSystem) {
  const RunNeeds needs{"/usr/bin/sz", "/bin/sh", {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu"}};
  const std::vector<PathRule> rules = RunRules(needs);
  // Compares whole paths, so a rule for a parent folder does not count as one for the file. 0
  // means no rule names the path.
  auto allowed = [&](const std::string& path) {
    for (const auto& r : rules)
      if (r.path == path) return r.allow;
    return 0U;
  };
  for (const std::string path : {"/usr/bin/sz", "/bin/sh", "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu"})
    EXPECT_EQ(allowed(path), kRun | kRead) << path;
  EXPECT_EQ(allowed("/etc/ld.so.cache"), kRead);
  EXPECT_EQ(allowed("/usr/lib/locale"), kRead | kList);
  EXPECT_EQ(allowed("/dev/null"), kRead | kWrite);
  for (const auto& r : rules) {
    SCOPED_TRACE(r.path);
    // Nothing to make or remove anywhere, writes only to the two devices,
    // and no folder that holds the host's own files.
    EXPECT_EQ(r.allow & (kMake | kRemove), 0U);
    if (r.allow & kWrite) {
      EXPECT_TRUE(r.path == "/dev/null" || r.path == "/dev/tty");
    }
    // A Landlock rule on a folder covers everything beneath it, so a single rule for one of these
    // would open far more than the program needs.
    for (const std::string wide : {"/", "/etc", "/usr", "/usr/lib", "/home", "/tmp", "/var", "/dev"})
      EXPECT_NE(r.path, wide);
  }
  // An empty interpreter must not turn into a rule with an empty path. Without the interpreter and
  // the two library folders, the list below is shorter by exactly three.
  EXPECT_TRUE(std::none_of(rules.begin(), rules.end(), [](const PathRule& r) { return r.path.empty(); }));
  // No interpreter, no rule for one.
  EXPECT_EQ(RunRules({"/usr/bin/rz", "", {}}).size(), rules.size() - 3);
}

TEST(FindRunNeeds, FindsTheProgramAsExecWouldAndAScriptsInterpreter) {
  TempDir dir;
  dir.Write("kx-script", "#!/bin/sh -e\nexit 0\n");
  // The literal is split because E is a hex digit and would be read into the escape.
  dir.Write("plain", "\x7f" "ELF");
  const RunNeeds sh = FindRunNeeds("sh", "");
  // A bare name is looked up on PATH and comes back as a full path. This shell is a binary, so it
  // has no interpreter of its own.
  EXPECT_TRUE(sh.program.starts_with("/")) << sh.program;
  EXPECT_EQ(::access(sh.program.c_str(), X_OK), 0) << sh.program;
  EXPECT_EQ(sh.interpreter, "");
  // Our own libc's folder is among the library folders.
  ASSERT_FALSE(sh.library_folders.empty());
  // Not on PATH: exec will not find it either.
  EXPECT_EQ(FindRunNeeds("kx-script", dir.Str()).program, "kx-script");
  // A name with a slash is not searched for but joined to the given folder, and the "./" stays in
  // the result.
  EXPECT_EQ(FindRunNeeds("./kx-script", dir.Str()).program, dir.Str() + "/./kx-script");
  // The script's first line reads "#!/bin/sh -e", and only the path is kept, without the option.
  EXPECT_EQ(FindRunNeeds(dir / "kx-script", "").interpreter, "/bin/sh");
  EXPECT_EQ(FindRunNeeds(dir / "plain", "").interpreter, "");
}

// A program run confined as the transfer programs are, with its standard
// output and error collected.
struct Ran {
  // Stays -1 when the pipe cannot be made or no exit status is obtained, which matches no real
  // exit status.
  int status = -1;
  std::string out;
};

// Combines the program's own rules with the test's extra ones, starts it under them and gathers
// its output until the pipe closes. The ABI is a parameter, so the caller decides which rights are
// in force.
Ran RunConfined(const std::vector<std::string>& argv, const std::vector<PathRule>& extra, int abi) {
  std::vector<PathRule> rules = RunRules(FindRunNeeds(argv[0], ""));
  rules.insert(rules.end(), extra.begin(), extra.end());
  // The plan below receives only this object's descriptor, so the object is kept in scope past the
  // start of the child.
  const Confinement confinement(rules, abi);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  SpawnPlan plan;
  plan.argv = argv;
  // Lets the tests name programs such as "cat" without a path. FindRunNeeds looks them up in the
  // same way, so the rules fit the file that is run.
  plan.search_path = true;
  plan.stdio = {{out[1], out[1], out[1]}};
  plan.close_others = true;
  plan.confinement = confinement.Fd();
  // After the start, the parent's copy of the write end has to be closed, or the read loop would
  // never see the end of the output.
  const pid_t pid = Spawn(plan);
  ::close(out[1]);
  Ran ran;
  char buf[512];
  // The output is drained before waiting. A child that filled the pipe would otherwise block on
  // its write while the parent waited for it to end.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) ran.out.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ran.status = WaitForChild(pid).value_or(-1);
  return ran;
}

class Confined : public testing::Test {
 protected:
  void SetUp() override {
    kernel_ = ProbeLandlock();
    // A skip in SetUp also keeps the test body from running, so the tests can rely on an ABI of at
    // least 1.
    if (kernel_.abi == 0) GTEST_SKIP() << "no confinement to test: " << kernel_.why_not;
    for (const char* d : {"area", "outside", "staging"}) dir_.MakeDir(d);
    dir_.Write("area/FILE.TXT", "inside");
    dir_.Write("outside/SECRET.TXT", "secret bytes");
    // The target is relative to the link's own folder, so from area it leads to
    // outside/SECRET.TXT.
    dir_.MakeSymlink("../outside/SECRET.TXT", "area/LINK.TXT");
  }

  LandlockSupport kernel_;
  TempDir dir_;
};

TEST_F(Confined, AReaderReadsOnlyInsideItsFolders) {
  // No kList is needed: cat opens the file by name and does not read the folder.
  const std::vector<PathRule> area = {{dir_ / "area", kRead}};
  const struct {
    std::string path;
    bool readable;
  } rows[] = {
      {dir_ / "area/FILE.TXT", true},
      {dir_ / "outside/SECRET.TXT", false},
      // A link is followed, and its target is what counts.
      {dir_ / "area/LINK.TXT", false},
      {"/etc/passwd", false},
      {"/etc/hostname", false},
  };
  // A refusal could also come from ordinary permissions. The last check rules that out for the
  // link by granting "/" and reading the same target.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    const Ran ran = RunConfined({"cat", r.path}, area, kernel_.abi);
    EXPECT_EQ(ran.status == 0, r.readable) << ran.out;
    EXPECT_EQ(ran.out.find("secret bytes"), std::string::npos);
  }
  // Allowed the whole tree, the same program reads the link's target.
  EXPECT_EQ(RunConfined({"cat", dir_ / "area/LINK.TXT"}, {{"/", kRead}}, kernel_.abi).out, "secret bytes");
}

TEST_F(Confined, AWriterMakesFilesOnlyInItsFolder) {
  // The one folder the program may change. The rule also covers folders made in it later, which
  // the row with "sub" relies on.
  const std::vector<PathRule> staging = {{dir_ / "staging", kRead | kList | kWrite | kMake | kRemove}};
  const struct {
    std::string path;
    bool made;
  } rows[] = {
      {dir_ / "staging/NEW.TXT", true},
      {dir_ / "staging/sub/NEW.TXT", true},
      {dir_ / "outside/NEW.TXT", false},
      {dir_ / "area/NEW.TXT", false},
      {dir_ / "NEW.TXT", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    const std::string folder = std::filesystem::path(r.path).parent_path();
    // Only staging/sub is missing at this point. It is made by a confined mkdir, which shows that
    // the make right covers folders as well as files.
    if (!std::filesystem::exists(folder)) {
      EXPECT_EQ(RunConfined({"mkdir", folder}, staging, kernel_.abi).status, 0);
    }
    // The path travels as an argument, so the shell does not parse it as code. The second "sh"
    // fills $0 and makes the path $1.
    const Ran ran = RunConfined({"sh", "-c", "printf new > \"$1\"", "sh", r.path}, staging, kernel_.abi);
    EXPECT_EQ(ran.status == 0, r.made) << ran.out;
    // The file system is checked as well as the status, so a program that reports failure after
    // creating the file would still be caught.
    EXPECT_EQ(std::filesystem::exists(r.path), r.made);
  }
  EXPECT_NE(RunConfined({"mkdir", dir_ / "outside/sub"}, staging, kernel_.abi).status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "outside/sub"));
  // It removes its own files, and none outside.
  EXPECT_EQ(RunConfined({"rm", dir_ / "staging/NEW.TXT"}, staging, kernel_.abi).status, 0);
  // The file removed here is the one the first row made, so this step has to follow the loop.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "staging/NEW.TXT"));
  // Outside the folder there is no remove right, so rm must fail and the file must still be there.
  EXPECT_NE(RunConfined({"rm", dir_ / "outside/SECRET.TXT"}, staging, kernel_.abi).status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "outside/SECRET.TXT"));
  // Nor does it write over or read what stands outside.
  EXPECT_NE(RunConfined({"sh", "-c", "printf x > \"$1\"", "sh", dir_ / "area/FILE.TXT"}, staging, kernel_.abi).status, 0);
  EXPECT_EQ(dir_.Read("area/FILE.TXT"), "inside");
}

TEST_F(Confined, AScriptRunsItsShellAndNoOtherProgram) {
  // printf is built into the shell, so it needs no further program. cat is a file of its own with
  // no execute rule, so starting it fails and the part after || runs.
  dir_.Write("script", "#!/bin/sh\nprintf 'ran '\ncat \"$1\" || printf 'and was refused'\n");
  dir_.SetMode("script", 0755);
  // The folder is readable, so the refusal comes from not being allowed to run cat and not from
  // the file it was asked to show.
  const Ran ran = RunConfined({dir_ / "script", dir_ / "area/FILE.TXT"}, {{dir_ / "area", kRead}}, kernel_.abi);
  EXPECT_EQ(ran.out.substr(0, 4), "ran ") << ran.out;
  EXPECT_NE(ran.out.find("and was refused"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find("inside"), std::string::npos) << ran.out;
}

TEST_F(Confined, ARuleForAMissingPathIsLeftOut) {
  // The rule for "gone" must neither stop the start nor spoil the rule for area beside it, so cat
  // still reads its file.
  const Ran ran = RunConfined({"cat", dir_ / "area/FILE.TXT"},
                              {{dir_ / "area", kRead}, {dir_ / "gone", kRead | kWrite | kMake}}, kernel_.abi);
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "inside");
}

}  // namespace
}  // namespace kx
