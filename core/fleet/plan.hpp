#pragma once
// The plan of a desired-state run: what each item needs (install, update, uninstall, left alone
// because it is held, blocked by the administrator or too new for the cooldown, nothing) from
// what the catalog offers, what is installed, the holds and, for a locked run, the lock file.
// Pure: it reads nothing and changes nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fleet/desired_state.hpp"
#include "core/fleet/lock_file.hpp"
#include "core/state/holds.hpp"

namespace qelmar {

// One item as the catalog offers it now.
struct OfferedPackage {
  std::string id;
  std::string version;
  std::string sha256;  // lower-case hexadecimal
  std::uint64_t size = 0;
  std::string catalog_role;
  std::optional<std::uint64_t> catalog_version;
};

// One installed record; `paths_present` is false when one of its installed paths is gone from
// disk (the item then counts as missing).
struct InstalledState {
  std::string id;
  std::string version;
  bool paths_present = true;
};

enum class PlanAction { Install, Update, Uninstall, Held, Blocked, Cooldown, Keep };

// "install", "update", "uninstall", "held", "blocked", "cooldown", "keep".
std::string_view plan_action_name(PlanAction action);

struct PlanStep {
  std::string id;
  PlanAction action = PlanAction::Keep;
  std::optional<std::string> from{};  // the installed version
  std::optional<std::string> to{};    // the version put in place
  std::uint64_t size = 0;             // of the package to fetch (install and update)
  bool missing = false;               // recorded as installed, but its files are gone

  bool changes() const {
    return action == PlanAction::Install || action == PlanAction::Update ||
           action == PlanAction::Uninstall;
  }
  bool operator==(const PlanStep&) const = default;
};

struct PlanInputs {
  const DesiredState& desired;
  const std::vector<OfferedPackage>& offered;
  const std::vector<InstalledState>& installed;
  const std::vector<ItemHold>& holds;
  const LockFile* locked = nullptr;  // install exactly these packages
  bool prune = false;                // uninstall installed items the desired state does not name
  // Orders two version texts (-1, 0, 1); an item is updated only to a newer version.
  std::function<int(std::string_view, std::string_view)> compare_versions;
  // Items the administrator blocks: one installed stays as it is, one missing refuses the run.
  std::vector<std::string> blocked{};
  // Items whose offered version is younger than the cooldown: an installed one is not updated to
  // it unless the desired state, the lock or a hold names that version.
  std::vector<std::string> cooling{};
};

// A hold with a version moves the item to that version when the catalog offers it, and
// otherwise leaves it where it is; a hold without one leaves an installed item where it is.
struct Plan {
  std::vector<PlanStep> steps;      // the desired state's order, then pruned items by id
  std::vector<std::string> errors;  // each names its item; any error refuses the whole run
};

Plan plan_changes(const PlanInputs& inputs);

}  // namespace qelmar
