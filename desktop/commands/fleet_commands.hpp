#pragma once
// The fleet commands: download_packages (deferred: fetches several packages at once on the
// task runner and answers [{item_id, bytes, error}]), set_hold and list_holds (the holds as
// [{item_id, version, held_at_epoch}]), managed_policy ({managed_keys, disable_self_update,
// blocked_items, error}: what the administrator fixes, for the settings page).

#include <filesystem>

#include "desktop/commands/dispatcher.hpp"
#include "desktop/shell_context.hpp"

namespace qelmar::desktop {

// The administrator's policy file: the managed preferences on macOS, a path fixed at build time
// elsewhere (test builds may point QELMAR_MANAGED_POLICY_FILE elsewhere).
std::filesystem::path managed_policy_file();

void register_fleet_commands(Dispatcher& dispatcher, const VendorServer& vendor);

}  // namespace qelmar::desktop
