// Host files cut short or full of random bytes: every call ends normally or
// with a run-time error naming what failed, never with a crash, a hang or
// any other error.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <random>
#include <regex>

#include "platform/list_journal.h"
#include "platform/runtime_error.h"
#include "tests/faults/fault_support.h"

namespace kx {
namespace {

using test::CallDoor;
using test::CallFiles;
using test::CallTree;

// The sysop's keys for a call that reads every host file: the help text, a
// request, the transfer with its description, the key at the end.
constexpr char kKeys[] = "2x3foo.zip\r\r1Cool\rx";

struct Damage {
  std::string file;  // below the drive
  bool ansi;         // the caller's terminal, which picks the help text
};
void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.file; }

const std::vector<Damage> kFiles = {
    {"SBBS/CONFIG.BBS", true},   {"SBBS/EXITINFO.BBS", true},     {"SBBS/FLSEARCH.BBS", true},
    {"SBBS/DORINFO1.DEF", true}, {"SBBS/KESTRIX.ICL", true},      {"FILES/FILES.BBS", true},
    {"UP/FILES.BBS", true},      {"SBBS/TXT/KSTRXHLP.ANS", true}, {"SBBS/TXT/KSTRXHLP.ASC", false},
    {"FILES/FILES.BBS.kxj", true},
};

// The files of the call, and the journal of FILES/FILES.BBS as another node
// left it: its last change committed, and a raise of FOO.ZIP's count begun.
CallFiles GoodFiles(bool ansi) {
  CallFiles files = test::GoodCallFiles(ansi);
  ListJournalRecord committed;
  committed.kind = ListJournalRecord::kCommit;
  committed.by = {"/srv/bbs/NODE2", {77, 3}};
  ListJournalRecord begun;
  begun.kind = ListJournalRecord::kBegin;
  begun.by = {"/srv/bbs/NODE2", {77, 4}};
  begun.from = 13;
  begun.size_before = static_cast<std::int64_t>(files["FILES/FILES.BBS"].size());
  begun.old_bytes = "[3]";
  begun.new_length = 3;
  begun.new_hash = ListBytesHash("[4]");
  files["FILES/FILES.BBS.kxj"] = committed.Encode() + begun.Encode();
  return files;
}

// What one file is replaced by: nothing at all, the good bytes cut at every
// length, random bytes of random lengths, and the good bytes with a few of
// them changed at random.
std::vector<std::optional<std::string>> DamagedVersions(const std::string& good, std::mt19937& random,
                                                        bool every_length) {
  std::vector<std::optional<std::string>> out = {std::nullopt};
  if (every_length) {
    // Every length of a short file; of a long one, every length near either
    // end and every third one between.
    for (std::size_t n = 0; n < good.size(); ++n)
      if (good.size() <= 256 || n < 64 || n + 8 >= good.size() || n % 3 == 0) out.push_back(good.substr(0, n));
  } else {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, good.size() / 2, good.size() - 1})
      out.push_back(good.substr(0, n));
  }
  std::uniform_int_distribution<int> byte(0, 255);
  const int rounds = every_length ? 24 : 3;
  for (int i = 0; i < rounds; ++i) {
    std::string noise(std::uniform_int_distribution<std::size_t>(0, 2 * good.size() + 1)(random), '\0');
    for (char& c : noise) c = static_cast<char>(byte(random));
    out.push_back(noise);
    std::string changed = good;
    const int changes = std::uniform_int_distribution<int>(1, 8)(random);
    for (int j = 0; j < changes && !changed.empty(); ++j)
      changed[std::uniform_int_distribution<std::size_t>(0, changed.size() - 1)(random)] =
          static_cast<char>(byte(random));
    out.push_back(changed);
  }
  return out;
}

CallFiles With(const Damage& damage, const std::optional<std::string>& bytes) {
  CallFiles files = GoodFiles(damage.ansi);
  if (bytes)
    files[damage.file] = *bytes;
  else
    files.bytes.erase(damage.file);
  return files;
}

std::string Describe(const Damage& damage, const std::optional<std::string>& bytes) {
  return damage.file + (bytes ? " of " + std::to_string(bytes->size()) + " bytes" : " missing");
}

// Paths without a folder must land in the tree, not beside the tests.
struct InFolder {
  explicit InFolder(const std::filesystem::path& folder) : old(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(old); }
  std::filesystem::path old;
};

class DamagedFile : public testing::TestWithParam<Damage> {};

TEST_P(DamagedFile, EveryCallEndsNormallyOrWithARunTimeError) {
  const Damage& damage = GetParam();
  std::mt19937 random(20240611);
  const std::string good = GoodFiles(damage.ansi).bytes.at(damage.file);
  for (const auto& bytes : DamagedVersions(good, random, true)) {
    CallTree tree(With(damage, bytes));
    CallDoor door(tree);
    door.keyboard.Type(kKeys);
    door.keyboard.when_empty = [&door] { door.fossil.carrier = false; };
    InFolder in_tree(tree.drive.Path());
    try {
      EXPECT_EQ(door.Run(), 0) << Describe(damage, bytes);
      EXPECT_TRUE(door.PortReleasedAtTheEnd()) << Describe(damage, bytes);
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()), "") << Describe(damage, bytes);
    } catch (const std::exception& e) {
      ADD_FAILURE() << Describe(damage, bytes) << ": not a run-time error: " << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HostFiles, DamagedFile, testing::ValuesIn(kFiles), [](const auto& info) {
  std::string name = info.param.file;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

// The built program on a sample of the same damage, as a sysop's local
// session: it exits by itself with 0, or with 1 and one line naming the
// error; a signal, a hang or any other text on standard error (a
// sanitizer's report, say) is a fault.
TEST(DamagedFiles, TheProgramExitsCleanly) {
  const std::string program = KESTRIX_BIN_DIR "/kestrix";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "kestrix is not built";
  const std::regex one_error("kestrix: run-time error: [^\n]+\n");
  std::string keys = kKeys;
  for (int i = 0; i < 40; ++i) keys += "\r4";  // whatever wait the call is left in ends
  std::mt19937 random(7);
  for (const Damage& damage : kFiles) {
    const std::string good = GoodFiles(damage.ansi).bytes.at(damage.file);
    for (const auto& bytes : DamagedVersions(good, random, false)) {
      CallTree tree(With(damage, bytes));
      test::TempDir work;
      tree.WriteProgram("#!/bin/sh\n[ -f \"$KX_LOG_SOURCE\" ] && cp \"$KX_LOG_SOURCE\" \"$KX_LOG_TARGET\"\nexit 0\n");
      if (auto log = tree.files.bytes.find("SBBS/KESTRIX.ICL"); log != tree.files.bytes.end())
        work.Write("log", log->second);
      Environment env = tree.Env();
      env.Set("FOSSIL_PORT0", "local");
      env.Set("KESTRIX_VIEW", "raw");
      env.Set("PATH", "/usr/bin:/bin");
      env.Set("KX_LOG_SOURCE", work / "log");
      env.Set("KX_LOG_TARGET", tree.drive / "SBBS/KESTRIX.ICL");
      const test::ProcessOutcome run = test::RunProgramFor({program}, env, tree.drive.Str(), keys);
      ASSERT_TRUE(run.exited) << Describe(damage, bytes) << (run.timed_out ? ": hung" : ": signal ") << run.signal
                              << "\n"
                              << run.err;
      if (run.status == 0)
        EXPECT_EQ(run.err, "") << Describe(damage, bytes);
      else
        EXPECT_TRUE(run.status == 1 && std::regex_match(run.err, one_error))
            << Describe(damage, bytes) << ": status " << run.status << "\n"
            << run.err;
    }
  }
}

}  // namespace
}  // namespace kx
