#pragma once
// Registration of the framework operations with a way to end the application's event loop,
// which the process plugin needs to restart the application after an update.

#include <functional>

#include "desktop/bridge.hpp"
#include "desktop/updater/update_settings.hpp"

namespace qelmar::desktop {

struct FrameworkPluginOptions {
  // Ends the window's event loop (UI thread): the relaunch and exit operations call it after
  // starting the new instance. Without it those operations exit the process.
  std::function<void()> end_event_loop;
  // Where updates come from and the key that signs them; tests point them at a loopback server.
  UpdateSettings update_settings = updater::default_update_settings();
  // The installed bundle that an update replaces; empty: the running program's.
  std::filesystem::path bundle{};
};

// The version query, the self-updater and the process plugin.
void register_framework_plugins(Bridge& bridge, FrameworkPluginOptions options = {});

}  // namespace qelmar::desktop
