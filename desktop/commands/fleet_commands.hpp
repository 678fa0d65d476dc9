#pragma once
// The fleet commands: download_packages (deferred: fetches several packages at once on the
// task runner and answers [{item_id, bytes, error}]), set_hold and list_holds (the holds as
// [{item_id, version, held_at_epoch}]), managed_policy ({managed_keys, disable_self_update,
// blocked_items, error}: what the administrator fixes, for the settings page).

#include <filesystem>

#include "desktop/commands/dispatcher.hpp"
#include "desktop/managed_policy.hpp"
#include "desktop/shell_context.hpp"

namespace qelmar::desktop {

void register_fleet_commands(Dispatcher& dispatcher, const VendorServer& vendor);

}  // namespace qelmar::desktop
