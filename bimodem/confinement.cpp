#include "bimodem/confinement.h"

#include <utility>

#include "platform/runtime_error.h"

namespace kx::bimodem {

std::vector<PathRule> SenderRules(const RunNeeds& needs, const std::vector<std::string>& area_folders) {
  std::vector<PathRule> rules = RunRules(needs);
  for (const auto& folder : area_folders) rules.push_back({folder, reach::kRead});
  return rules;
}

// rz looks for a name in its folder before it writes (a name that came
// twice in one batch is skipped), makes the folders of a name that has
// them, and deletes a file it gives up on.
std::vector<PathRule> ReceiverRules(const RunNeeds& needs, const std::string& private_folder) {
  std::vector<PathRule> rules = RunRules(needs);
  rules.push_back({private_folder, reach::kRead | reach::kList | reach::kWrite | reach::kMake | reach::kRemove});
  return rules;
}

TransferConfinement::TransferConfinement(ConfinementSetting setting, LandlockSupport kernel,
                                         std::function<void(const std::string&)> say)
    : setting_(setting), kernel_(std::move(kernel)), say_(std::move(say)) {
  if (setting_ == ConfinementSetting::Off) {
    SayOnce("sz and rz run unconfined: BIMODEM_CONFINEMENT is off");
  } else if (kernel_.abi == 0 && setting_ == ConfinementSetting::Required) {
    may_run_ = false;
    SayOnce("no transfers: BIMODEM_CONFINEMENT is required, and " + kernel_.why_not);
  } else if (kernel_.abi == 0) {
    SayOnce("sz and rz run unconfined: " + kernel_.why_not);
  }
}

void TransferConfinement::SayOnce(const std::string& text) {
  if (said_) return;
  said_ = true;
  say_(text);
}

std::optional<Confinement> TransferConfinement::For(const std::string& program, const std::vector<PathRule>& rules) {
  if (!may_run_) return std::nullopt;
  if (setting_ == ConfinementSetting::Off || kernel_.abi == 0) return Confinement();
  try {
    return Confinement(rules, kernel_.abi);
  } catch (const RuntimeError& e) {
    if (setting_ == ConfinementSetting::Required) {
      say_(program + " not started: " + e.what());
      return std::nullopt;
    }
    say_(program + " runs unconfined: " + e.what());
    return Confinement();
  }
}

}  // namespace kx::bimodem
