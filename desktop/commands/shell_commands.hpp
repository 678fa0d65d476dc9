#pragma once
// The command groups of the shell's own work: workspace, catalog assembly and host detection,
// install tasks. Each takes the vendor's download server so that tests can point the real
// dispatcher at a loopback server; the command table passes the build settings.

#include "desktop/commands/dispatcher.hpp"
#include "desktop/shell_context.hpp"

namespace qelmar::desktop {

// workspace_state, workspace_paths
void register_workspace_commands(Dispatcher& dispatcher, const VendorServer& vendor);
// bootstrap, detect_photoshop, detect_sketchup, detect_3dsmax, load_catalog
void register_catalog_commands(Dispatcher& dispatcher, const VendorServer& vendor);
// start_install (long running), cancel_install, uninstall_item
void register_install_commands(Dispatcher& dispatcher, const VendorServer& vendor);
// restore_previous, storage_usage, cleanup_storage
void register_storage_commands(Dispatcher& dispatcher);
// verify_item, repair_item
void register_file_commands(Dispatcher& dispatcher, const VendorServer& vendor);

// mirror_settings, set_mirrors, set_offline; sync_mirror, export_bundle, import_bundle (deferred)
void register_mirror_commands(Dispatcher& dispatcher, const VendorServer& vendor);

// The groups together.
void register_shell_commands(Dispatcher& dispatcher, const VendorServer& vendor);

}  // namespace qelmar::desktop
