#pragma once
// "plugin:updater|download_and_install" {handle}: downloads the update the handle names on a
// worker thread (progress as "updater://progress" events), checks its signature and puts the
// new bundle in place; answers null. "plugin:updater|close" {handle}: forgets the update and
// cancels its download when one runs; answers null.

#include <memory>

#include "desktop/commands/dispatcher.hpp"
#include "desktop/updater/updater_state.hpp"

namespace qelmar::desktop::updater {

void add_install_commands(Dispatcher& commands, const std::shared_ptr<UpdaterState>& state);

}  // namespace qelmar::desktop::updater
