#pragma once
// "plugin:process|relaunch" {}: starts the installed bundle anew, answers null and ends the
// application. "plugin:process|exit" {}: answers null and ends the application.

#include <memory>

#include "desktop/commands/dispatcher.hpp"
#include "desktop/updater/updater_state.hpp"

namespace qelmar::desktop::updater {

void add_process_commands(Dispatcher& commands, const std::shared_ptr<UpdaterState>& state);

}  // namespace qelmar::desktop::updater
