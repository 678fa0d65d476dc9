#pragma once
// The page's self-update and process operations on the bridge:
//   "plugin:updater|check"                 {timeout?, headers?, target?, allowDowngrades?}
//                                          -> null or {rid, version, currentVersion, date,
//                                             body, rawJson}
//   "plugin:updater|download_and_install"  {handle} -> null, progress as "updater://progress"
//   "plugin:updater|close"                 {handle} -> null (the pending update is forgotten and
//                                          its download, when one runs, cancelled)
//   "plugin:process|relaunch"              {} -> null, then the application ends
//   "plugin:process|exit"                  {} -> null, then the application ends
// The check and the download-and-install answer later: their network and file work runs on
// worker threads that the plugin owns; they are stopped and joined when the bridge that holds
// the plugin goes away. Registration removes what an interrupted update left behind. While the
// administrator's policy turns the self-update off, the check and the download-and-install
// answer its refusal ("自动更新已由管理员停用").

#include <filesystem>
#include <functional>

#include "core/update/update_download.hpp"
#include "desktop/bridge.hpp"
#include "desktop/updater/bundle_install.hpp"
#include "desktop/updater/update_settings.hpp"

namespace qelmar::desktop::updater {

inline constexpr std::string_view progress_event = "updater://progress";

struct UpdateLimits {
  UpdateDownloadLimits download;
  InstallLimits install;
};

struct UpdaterPluginOptions {
  UpdateSettings settings = default_update_settings();
  // The installed bundle that an update replaces and a relaunch starts; when empty it is
  // found from the running program at registration.
  std::filesystem::path bundle;
  InstallHooks install_hooks;
  UpdateLimits limits;
  // Ends the application's event loop (UI thread). Without it the process exits instead.
  std::function<void()> end_event_loop;
  // Starts the relaunched program; by default the command of relaunch_command(bundle).
  std::function<TextResult<void>(const std::filesystem::path& bundle)> start_program;
};

void register_updater_plugins(Bridge& bridge, UpdaterPluginOptions options);

}  // namespace qelmar::desktop::updater
