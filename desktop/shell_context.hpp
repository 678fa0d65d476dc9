#pragma once
// What the shell's commands need from outside themselves: the application-data folder and the
// vendor's download server. The command table takes the server from the build settings; tests
// point it at a loopback server with a CA of their own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelmar::desktop {

class TaskRunner;

struct VendorServer {
  // "host" or "host:port" of the vendor's download server; addresses are "https://" + this.
  std::string host;
  // A CA file trusted in addition to the system's (demo and test builds only; empty otherwise).
  std::filesystem::path extra_ca_file;
  // The reserved domain of demo entries that cannot be downloaded.
  std::string demo_domain;
  // minisign public keys trusted to sign the catalogs and release manifests; none: they are read
  // unsigned.
  std::vector<std::string> catalog_keys;

  // "https://" + host + path.
  std::string url(std::string_view path) const;

  // The compiled build settings.
  static VendorServer from_build_settings();
};

// The entries of a list of keys separated by ";" or line breaks, blanks trimmed, empty ones
// dropped.
std::vector<std::string> split_key_list(std::string_view list);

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
