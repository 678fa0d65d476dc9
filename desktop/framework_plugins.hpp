#pragma once
// Registration of the framework operations with a way to end the application's event loop,
// which the process plugin needs to restart the application after an update.

#include <functional>

#include "desktop/bridge.hpp"

namespace qelmar::desktop {

struct FrameworkPluginOptions {
  // Ends the window's event loop (UI thread): the relaunch and exit operations call it after
  // starting the new instance. Without it those operations exit the process.
  std::function<void()> end_event_loop;
};

// The version query, the self-updater and the process plugin.
void register_framework_plugins(Bridge& bridge, FrameworkPluginOptions options = {});

}  // namespace qelmar::desktop
