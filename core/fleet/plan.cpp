/*
 * Goes through the desired items in order and turns each into one step or one error text, then
 * adds the installed items left over when pruning. For a present item the version is settled by
 * the lock, else the desired state, else a hold, else the catalog's offer, and each case that
 * settles the item returns at once. What is left goes through change_to, after which the cooldown
 * and then the block may replace the step. An error does not end the walk, so one call reports
 * every item that cannot be planned. Lookups return pointers into the caller's vectors, which must
 * stay unchanged during the call.
 */
#include "core/fleet/plan.hpp"

#include <algorithm>

namespace qelmar {
namespace {

// Finds the first entry with this id, or null. The field is chosen at compile time, so one search
// serves records keyed by item_id and those keyed by id.
template <class T>
const T* by_id(const std::vector<T>& list, std::string_view id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const T& entry) {
    if constexpr (requires { entry.item_id; }) {
      return entry.item_id == id;
    } else {
      return entry.id == id;
    }
  });
  return it == list.end() ? nullptr : &*it;
}

// Install or update to `offered` (or nothing when it is already in place).
PlanStep change_to(const OfferedPackage& offered, const InstalledState* installed) {
  PlanStep step{.id = offered.id, .to = offered.version, .size = offered.size};
  if (installed != nullptr) {
    step.from = installed->version;
    step.missing = !installed->paths_present;
  }
  // Missing files are tested before versions: a record of 2.0.0 whose paths are gone becomes an
  // Install of 2.0.0, not a Keep.
  if (installed == nullptr || !installed->paths_present) {
    step.action = PlanAction::Install;
  } else if (installed->version == offered.version) {
    step.action = PlanAction::Keep;
    step.size = 0;
  } else {
    // The direction is not checked here: 1.1.0 offered over an installed 1.2.0 is an Update too,
    // which a hold at 1.1.0 relies on.
    step.action = PlanAction::Update;
  }
  return step;
}

// Both versions are the installed one and the size stays 0, so nothing is counted as a download.
PlanStep keep(const InstalledState& installed, PlanAction action = PlanAction::Keep) {
  return {.id = installed.id, .action = action, .from = installed.version, .to = installed.version};
}

bool in_place(const InstalledState* installed) {
  return installed != nullptr && installed->paths_present;
}

bool listed(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// What the administrator's block makes of a step: an installed item stays as it is, a missing
// one cannot be put in place (the reason).
std::optional<std::string> apply_block(const PlanInputs& in, const InstalledState* installed,
                                       PlanStep& step) {
  // Only a step that would change something can be blocked; a blocked item already at the right
  // version stays Keep.
  if (!step.changes() || !listed(in.blocked, step.id)) return std::nullopt;
  if (!in_place(installed)) return step.id + "：已被管理员禁止";
  step = keep(*installed, PlanAction::Blocked);
  return std::nullopt;
}

// A present item: its step, or the reason it cannot be planned.
std::optional<std::string> plan_present(const PlanInputs& in, const DesiredItem& item,
                                        std::vector<PlanStep>& steps) {
  const OfferedPackage* offered = by_id(in.offered, item.id);
  const InstalledState* installed = by_id(in.installed, item.id);
  // Tested before the lock and the holds, so an installed or held item that left the catalog is
  // still an error.
  if (offered == nullptr) return item.id + "：目录中没有这个条目";

  std::optional<std::string> version = item.version;
  std::optional<std::string> sha256 = item.sha256;
  // Each path of this branch returns, so a locked run never looks at holds or the cooldown; the
  // block still applies.
  if (in.locked != nullptr) {
    const LockEntry* entry = in.locked->find(item.id);
    if (entry == nullptr) return item.id + "：锁定文件中没有这个条目";
    if (version && *version != entry->version) {
      return item.id + "：锁定文件为 " + entry->version + "，期望状态为 " + *version;
    }
    if (sha256 && *sha256 != entry->sha256) {
      return item.id + "：锁定文件的 SHA-256 与期望状态不一致";
    }
    version = entry->version;
    sha256 = entry->sha256;
    // Tested before the offer, so an item already at the locked version is kept even when the
    // catalog has moved on.
    if (in_place(installed) && installed->version == *version) {
      steps.push_back(keep(*installed));
      return std::nullopt;
    }
    if (offered->version != entry->version || offered->sha256 != entry->sha256) {
      return locked_version_gone_text(*entry);
    }
    PlanStep step = change_to(*offered, installed);
    if (auto refused = apply_block(in, installed, step)) return refused;
    steps.push_back(std::move(step));
    return std::nullopt;
  }

  // A version named in the desired state sets the hold aside.
  const ItemHold* hold = version ? nullptr : by_id(in.holds, item.id);
  if (hold != nullptr && hold->version) {
    // Held at a version: that version and nothing else.
    if (in_place(installed) && installed->version == *hold->version) {
      steps.push_back(keep(*installed, PlanAction::Held));
      return std::nullopt;
    }
    // The held version cannot be fetched, so the item stays put without an error; with nothing in
    // place, the step shows the held version as its target.
    if (offered->version != *hold->version) {
      steps.push_back(in_place(installed) ? keep(*installed, PlanAction::Held)
                                          : PlanStep{.id = item.id,
                                                     .action = PlanAction::Held,
                                                     .from = std::nullopt,
                                                     .to = hold->version});
      return std::nullopt;
    }
    // From here the hold acts as a named version, which skips the newer-only test and the cooldown
    // below.
    version = hold->version;
  } else if (hold != nullptr && in_place(installed)) {
    steps.push_back(keep(*installed, PlanAction::Held));
    return std::nullopt;
  }
  if (version) {
    if (in_place(installed) && installed->version == *version) {
      steps.push_back(keep(*installed));
      return std::nullopt;
    }
    if (offered->version != *version) {
      return item.id + "：目录不提供版本 " + *version + "（目录中为 " + offered->version + "）";
    }
  }
  if (sha256 && *sha256 != offered->sha256) {
    return item.id + "：SHA-256 与目录不一致（目录中为 " + offered->sha256 + "）";
  }
  // An empty compare_versions is skipped rather than called, since calling an empty std::function
  // throws; any differing version then counts as an update.
  if (!version && in_place(installed) && in.compare_versions &&
      in.compare_versions(offered->version, installed->version) <= 0) {
    steps.push_back(keep(*installed));
    return std::nullopt;
  }
  PlanStep step = change_to(*offered, installed);
  // A missing item gives Install, not Update, so the cooldown never delays a first install.
  if (!version && step.action == PlanAction::Update && listed(in.cooling, item.id)) {
    step = {.id = item.id,
            .action = PlanAction::Cooldown,
            .from = installed->version,
            .to = offered->version};
  }
  // Cooldown is not a change, so an item both cooling and blocked is reported as Cooldown.
  if (auto refused = apply_block(in, installed, step)) return refused;
  steps.push_back(std::move(step));
  return std::nullopt;
}

}  // namespace

std::string_view plan_action_name(PlanAction action) {
  switch (action) {
    case PlanAction::Install:
      return "install";
    case PlanAction::Update:
      return "update";
    case PlanAction::Uninstall:
      return "uninstall";
    case PlanAction::Held:
      return "held";
    case PlanAction::Blocked:
      return "blocked";
    case PlanAction::Cooldown:
      return "cooldown";
    case PlanAction::Keep:
      break;
  }
  return "keep";
}

Plan plan_changes(const PlanInputs& in) {
  Plan plan;
  for (const DesiredItem& item : in.desired.items) {
    if (item.present) {
      if (auto error = plan_present(in, item, plan.steps)) plan.errors.push_back(std::move(*error));
      continue;
    }
    // The record alone is enough: files already gone or an id the catalog does not offer still
    // give an Uninstall.
    if (const InstalledState* installed = by_id(in.installed, item.id)) {
      plan.steps.push_back(
          {.id = item.id, .action = PlanAction::Uninstall, .from = installed->version});
    } else if (by_id(in.offered, item.id) == nullptr) {
      plan.errors.push_back(item.id + "：目录中没有这个条目");
    } else {
      plan.steps.push_back({.id = item.id, .action = PlanAction::Keep});
    }
  }
  if (in.prune) {
    std::vector<const InstalledState*> extra;
    for (const auto& installed : in.installed) {
      // find also returns entries marked absent, so an item uninstalled above is not added a
      // second time.
      if (in.desired.find(installed.id) == nullptr) extra.push_back(&installed);
    }
    std::sort(extra.begin(), extra.end(),
              [](const InstalledState* a, const InstalledState* b) { return a->id < b->id; });
    for (const InstalledState* installed : extra) {
      // Any hold, with or without a version, keeps an item from being pruned.
      plan.steps.push_back(by_id(in.holds, installed->id) != nullptr
                               ? keep(*installed, PlanAction::Held)
                               : PlanStep{.id = installed->id,
                                          .action = PlanAction::Uninstall,
                                          .from = installed->version});
    }
  }
  return plan;
}

}  // namespace qelmar
