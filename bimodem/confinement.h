// How far sz and rz reach: confined by the kernel, before each starts, to
// what it needs to run and to its own files: the sender may read only the
// area folders it sends from, the receiver make and write files only in
// its private folder. A name the caller's program sends then can neither
// make the receiver tell whether a host path exists (it opens none) nor,
// swapped for a link after bimodem looked, make the sender read outside.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/confine.h"

namespace kx::bimodem {

// BIMODEM_CONFINEMENT.
enum class ConfinementSetting { Auto, Required, Off };

std::vector<PathRule> SenderRules(const RunNeeds& needs, const std::vector<std::string>& area_folders);
std::vector<PathRule> ReceiverRules(const RunNeeds& needs, const std::string& private_folder);

// Decided once per call, from the setting and what the kernel offers;
// `say` gets the one line the sysop is told when the transfer programs run
// unconfined, or may not run at all.
class TransferConfinement {
 public:
  TransferConfinement(ConfinementSetting setting, LandlockSupport kernel, std::function<void(const std::string&)> say);

  // False when a confinement is required and the kernel has none: then no
  // transfer program runs.
  bool MayRun() const { return may_run_; }

  // What `program` starts in: a ruleset, or none when it runs unconfined;
  // nothing when it may not run. When the kernel refuses its ruleset, that
  // is said, and it runs unconfined unless a confinement is required.
  std::optional<Confinement> For(const std::string& program, const std::vector<PathRule>& rules);

 private:
  void SayOnce(const std::string& text);

  ConfinementSetting setting_;
  LandlockSupport kernel_;
  std::function<void(const std::string&)> say_;
  bool may_run_ = true;
  bool said_ = false;
};

}  // namespace kx::bimodem
