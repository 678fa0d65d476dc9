#include "desktop/commands/command_table.hpp"

#include "desktop/commands/fleet_commands.hpp"
#include "desktop/commands/shell_commands.hpp"

namespace qelmar::desktop {

Dispatcher make_command_dispatcher() {
  return make_command_dispatcher(VendorServer::from_build_settings());
}

Dispatcher make_command_dispatcher(const VendorServer& vendor) {
  Dispatcher dispatcher;
  register_app_commands(dispatcher);
  // workspace_state, workspace_paths; bootstrap, detect_photoshop, detect_sketchup, detect_3dsmax,
  // load_catalog; start_install (long running), cancel_install, uninstall_item; restore_previous,
  // storage_usage, cleanup_storage.
  register_shell_commands(dispatcher, vendor);
  register_source_commands(dispatcher);
  // download_packages (deferred), set_hold, list_holds.
  register_fleet_commands(dispatcher, vendor);
  return dispatcher;
}

}  // namespace qelmar::desktop
