#pragma once
// Which paths read back from the state database may be touched. The journals are data like any
// other in the database: before the recovery or a restore acts on one of their rows, every path
// it names must pass the rule that uninstall applies to a record's paths (strictly inside one of
// the install roots, never a root itself; see first_path_outside), and the names must be those
// the operation itself would have made.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/install/activation.hpp"
#include "core/install/restore.hpp"

namespace qelmar {

// Why an activation plan of `item_id` may not be acted upon, or nothing: its staging folder
// (if it has one) must be a staging folder of that item, and it and every target and backup
// inside the roots.
std::optional<std::string> activation_plan_refusal(const ActivationPlan& plan,
                                                   std::string_view item_id,
                                                   const std::vector<std::filesystem::path>& roots);

// Why a restore plan of `item_id` may not be carried out, or nothing: the plan is the item's, and
// every original, backup and keep-as path lies inside the roots.
std::optional<std::string> restore_plan_refusal(const RestorePlan& plan, std::string_view item_id,
                                                const std::vector<std::filesystem::path>& roots);

}  // namespace qelmar
