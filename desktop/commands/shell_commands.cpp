// The shell's command groups together.

#include "desktop/commands/shell_commands.hpp"

namespace qelmar::desktop {

// Hands every group the same dispatcher. A new group reaches the callers of this function only
// once its register call is added here.
void register_shell_commands(Dispatcher& dispatcher, const VendorServer& vendor) {
  register_workspace_commands(dispatcher, vendor);
  register_catalog_commands(dispatcher, vendor);
  register_install_commands(dispatcher, vendor);
  register_storage_commands(dispatcher);
  register_file_commands(dispatcher, vendor);
  register_mirror_commands(dispatcher, vendor);
}

}  // namespace qelmar::desktop
