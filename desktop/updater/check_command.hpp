#pragma once
// "plugin:updater|check" {timeout?, headers?, target?, allowDowngrades?}: asks the update
// endpoint on a worker thread and answers null (no update, offline, or none newer) or the handle
// {rid, version, currentVersion, date, body, rawJson} that the page keeps for the install.

#include <memory>

#include "desktop/commands/dispatcher.hpp"
#include "desktop/updater/updater_state.hpp"

namespace qelmar::desktop::updater {

void add_check_command(Dispatcher& commands, const std::shared_ptr<UpdaterState>& state);

}  // namespace qelmar::desktop::updater
