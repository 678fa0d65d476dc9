#pragma once
// The user's own settings, kept in <app data>/settings.json: the content-addressed mirrors that
// downloads try first and the offline switch. Keys this module does not know are kept as they
// are when it writes the file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/text_result.hpp"

namespace qelmar::desktop {

struct UserSettings {
  std::vector<std::string> mirrors;  // normalized mirror bases, in the order they are tried
  bool offline = false;              // no connection at all

  bool operator==(const UserSettings&) const = default;
};

// <app data>/settings.json.
std::filesystem::path user_settings_path(const std::filesystem::path& app_data_dir);

// The settings; defaults when the file does not exist. A file that is not a JSON object, or
// whose "mirrors" is not a list of texts or "offline" not a boolean, fails with a text naming it.
TextResult<UserSettings> read_user_settings(const std::filesystem::path& app_data_dir);

// Writes the two keys (other keys of the file stay) through a temporary file and a rename. A
// file that read_user_settings refuses is left as it is, with the same error.
TextResult<void> write_user_settings(const std::filesystem::path& app_data_dir,
                                     const UserSettings& settings);

// The mirrors a download tries, in order: those a managed policy sets, then the user's own; an
// address listed twice counts once. Addresses that are not mirror bases are left out.
std::vector<std::string> effective_mirrors(const std::vector<std::string>& policy_mirrors,
                                           const UserSettings& user);

// The verbs' --offline: this process runs offline whatever the settings say.
void force_offline();
// Offline by the settings or by force_offline().
bool effective_offline(const UserSettings& user);
// The same for the settings under `app_data_dir` (a settings file that cannot be read counts as
// online; the commands that need the settings report it).
bool offline_now(const std::filesystem::path& app_data_dir);

// Where the downloads of this process look for packages (effective_mirrors) and whether they
// may connect at all.
struct DownloadSources {
  std::vector<std::string> mirrors;
  bool offline = false;
};
TextResult<DownloadSources> download_sources(const std::filesystem::path& app_data_dir,
                                             const std::vector<std::string>& policy_mirrors = {});

// The mirrors to try for one package: the package store below first when it holds the package
// (a store without it is passed over in silence), then `sources.mirrors`.
std::vector<std::string> mirrors_for(const DownloadSources& sources,
                                     const std::filesystem::path& app_data_dir,
                                     const std::string& sha256);

// True when a local source holds a file of the package's size: the downloaded `package_path`
// (or its whole partial file), a file mirror of `sources`, or a local `url`. Offline, nothing
// else can be had.
bool held_locally(const std::vector<std::string>& mirrors,
                  const std::filesystem::path& package_path, const std::string& url,
                  const std::string& sha256, std::uint64_t size);

// The folder of packages taken in from offline bundles, laid out as a mirror:
// <app data>/downloads/mirror. Every download looks there first.
std::filesystem::path package_store_dir(const std::filesystem::path& app_data_dir);
// "file://" + package_store_dir.
std::string package_store_base(const std::filesystem::path& app_data_dir);

}  // namespace qelmar::desktop
