#pragma once
// The command table of the page: every command the window and the command line can run.

#include "desktop/commands/dispatcher.hpp"
#include "desktop/shell_context.hpp"

namespace qelmar::desktop {

// A dispatcher holding the whole table (see command_table.cpp for the list of groups), for the
// vendor server of the build settings or, in tests, for another one.
Dispatcher make_command_dispatcher();
Dispatcher make_command_dispatcher(const VendorServer& vendor);

// Command groups, one file each; each adds its commands to the dispatcher.
void register_app_commands(Dispatcher& dispatcher);  // health, open_external_url
// catalog_sources, add_catalog_source, remove_catalog_source
void register_source_commands(Dispatcher& dispatcher);

}  // namespace qelmar::desktop
