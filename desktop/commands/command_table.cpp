#include "desktop/commands/command_table.hpp"

namespace qelmar::desktop {

Dispatcher make_command_dispatcher() {
  Dispatcher dispatcher;
  register_app_commands(dispatcher);
  // The remaining groups of the table register here as they land, one call per group file:
  //   workspace_state                                   (workspace)
  //   bootstrap, detect_photoshop, detect_sketchup,
  //   detect_3dsmax, load_catalog                       (catalog assembly and host detection)
  //   start_install (long_running), uninstall_item      (install tasks)
  return dispatcher;
}

}  // namespace qelmar::desktop
