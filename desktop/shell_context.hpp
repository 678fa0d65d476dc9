#pragma once
// What the shell's commands need from outside themselves: the application-data folder and the
// vendor's download server. The command table takes the server from the build settings; tests
// point it at a loopback server with a CA of their own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qelmar::desktop {

class TaskRunner;

struct VendorServer {
  // "host" or "host:port" of the vendor's download server; addresses are "https://" + this.
  std::string host;
  // A CA file trusted in addition to the system's (demo and test builds only; empty otherwise).
  std::filesystem::path extra_ca_file;
  // The reserved domain of demo entries that cannot be downloaded.
  std::string demo_domain;

  // "https://" + host + path.
  std::string url(std::string_view path) const;

  // The compiled build settings.
  static VendorServer from_build_settings();
};

struct ShellContext {
  // The per-user application-data folder; nothing when it cannot be determined.
  std::optional<std::filesystem::path> app_data_dir;
  VendorServer vendor;
  // The application's install workers (see CommandContext::tasks).
  TaskRunner* tasks = nullptr;
};

// Why the application-data folder is unknown, in the words the commands put after their prefix.
inline constexpr std::string_view kNoAppDataDirReason = "HOME is not set";

}  // namespace qelmar::desktop
