/*
 * Checks which paths the transfer programs may touch and what happens when the kernel cannot
 * enforce that. The rule builders put the rules a program needs to run first and its own rules
 * behind them, so OwnRules cuts off that head and the tests compare the rest. TransferConfinement
 * then weighs the setting against the kernel's Landlock support: MayRun gives the verdict, For
 * hands out the confinement for one program, and notices go to the sink it was built with.
 */
#include "bimodem/confinement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kx::bimodem {
namespace {

using namespace reach;

const RunNeeds kNeeds{"/usr/bin/sz", "", {"/usr/lib/x86_64-linux-gnu"}};

// The rules beyond those every program needs to run.
std::vector<PathRule> OwnRules(const std::vector<PathRule>& rules) {
  const std::vector<PathRule> run = RunRules(kNeeds);
  EXPECT_TRUE(std::equal(run.begin(), run.end(), rules.begin())) << "not the rules to run first";
  // A wrong head fails the test without stopping it; the tail is still cut off by length.
  return {rules.begin() + static_cast<std::ptrdiff_t>(run.size()), rules.end()};
}

TEST(ConfinementRules, TheSenderReadsItsAreasAndTheReceiverWritesItsFolder) {
  EXPECT_EQ(OwnRules(SenderRules(kNeeds, {"/srv/files/games", "/srv/files/text"})),
            (std::vector<PathRule>{{"/srv/files/games", kRead}, {"/srv/files/text", kRead}}));
  EXPECT_EQ(OwnRules(SenderRules(kNeeds, {})), std::vector<PathRule>{});
  EXPECT_EQ(OwnRules(ReceiverRules(kNeeds, "/srv/files/up/.bimodem-Ab12Cd")),
            (std::vector<PathRule>{{"/srv/files/up/.bimodem-Ab12Cd", kRead | kList | kWrite | kMake | kRemove}}));
}

struct Said {
  std::vector<std::string> lines;
  std::function<void(const std::string&)> Sink() {
    // The callback keeps this object's address, so a Said must stay in place and outlive the
    // confinement reporting to it. Declared before the confinement, it is destroyed after it.
    return [this](const std::string& text) { lines.push_back(text); };
  }
};

TEST(TransferConfinement, TheSettingAndTheKernelDecideAndTheSysopIsToldOnce) {
  const LandlockSupport none{0, "this kernel has no Landlock"};
  const struct {
    ConfinementSetting setting;
    LandlockSupport kernel;
    bool may_run;
    std::vector<std::string> said;
  } rows[] = {
      {ConfinementSetting::Auto, none, true, {"sz and rz run unconfined: this kernel has no Landlock"}},
      {ConfinementSetting::Off, none, true, {"sz and rz run unconfined: BIMODEM_CONFINEMENT is off"}},
      {ConfinementSetting::Off, {7, ""}, true, {"sz and rz run unconfined: BIMODEM_CONFINEMENT is off"}},
      {ConfinementSetting::Required, none, false,
       {"no transfers: BIMODEM_CONFINEMENT is required, and this kernel has no Landlock"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.said.front());
    Said said;
    TransferConfinement confinement(r.setting, r.kernel, said.Sink());
    EXPECT_EQ(confinement.MayRun(), r.may_run);
    // Asking for two programs shows that a notice is not repeated for each one: a second copy
    // would make the lines differ from the row.
    for (const char* program : {"sz", "rz"}) {
      const auto got = confinement.For(program, SenderRules(kNeeds, {"/srv/files"}));
      ASSERT_EQ(got.has_value(), r.may_run);
      if (got) {
        EXPECT_EQ(got->Fd(), -1);  // unconfined
      }
    }
    EXPECT_EQ(said.lines, r.said);
  }
}

TEST(TransferConfinement, WhereTheKernelConfinesNothingIsSaid) {
  const LandlockSupport kernel = ProbeLandlock();
  if (kernel.abi == 0) GTEST_SKIP() << "no confinement here: " << kernel.why_not;
  // With a kernel that confines, both settings must end alike: a real descriptor and no notice.
  for (const auto setting : {ConfinementSetting::Auto, ConfinementSetting::Required}) {
    Said said;
    TransferConfinement confinement(setting, kernel, said.Sink());
    EXPECT_TRUE(confinement.MayRun());
    const auto got = confinement.For("sz", SenderRules(FindRunNeeds("sz", ""), {"/nowhere"}));
    ASSERT_TRUE(got.has_value());
    EXPECT_GE(got->Fd(), 0);
    EXPECT_TRUE(said.lines.empty());
  }
}

}  // namespace
}  // namespace kx::bimodem
