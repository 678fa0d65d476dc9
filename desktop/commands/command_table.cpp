#include "desktop/commands/command_table.hpp"

#include "desktop/commands/shell_commands.hpp"

namespace qelmar::desktop {

Dispatcher make_command_dispatcher() {
  Dispatcher dispatcher;
  register_app_commands(dispatcher);
  // workspace_state; bootstrap, detect_photoshop, detect_sketchup, detect_3dsmax, load_catalog;
  // start_install (long running), cancel_install, uninstall_item. The vendor server is the build
  // setting.
  const VendorServer vendor = VendorServer::from_build_settings();
  register_shell_commands(dispatcher, vendor);
  return dispatcher;
}

}  // namespace qelmar::desktop
