/*
 * Reads and writes the per-user JSON settings and turns them into the ordered places a download
 * may look. A missing file yields defaults, while a malformed one is an error that also stops a
 * write. The sources built by download_sources go into mirrors_for once per package, and a list of
 * that shape is what held_locally searches. The one piece of shared state is a process-wide
 * offline flag, which overrides the file.
 */
#include "desktop/settings/user_settings.hpp"

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/catalog/text_file.hpp"
#include "core/download/local_source.hpp"
#include "core/download/mirror_layout.hpp"
#include "core/model/identifier.hpp"

namespace qelmar::desktop {
namespace {

namespace fs = std::filesystem;

// A settings file is small; a bigger one is no file of ours.
constexpr std::uint64_t kMaxSettingsBytes = 1024 * 1024;

// Set by force_offline and never cleared here; atomic, so one thread may set it while others read
// it.
std::atomic<bool> offline_forced{false};

TextResult<nlohmann::json> read_object(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link goes on to the read below instead of
  // passing for absent settings.
  if (!fs::exists(fs::symlink_status(path, ec))) return nlohmann::json::object();
  auto text = read_utf8_file(path, kMaxSettingsBytes);
  QELMAR_CHECK_WITH(text, error_text);
  // With exceptions off, broken JSON becomes a discarded value, which is not an object either, so
  // one test covers both cases.
  auto object = nlohmann::json::parse(*text, nullptr, false);
  if (!object.is_object()) return text_error("设置文件无法读取：" + path.string());
  return object;
}

}  // namespace

fs::path user_settings_path(const fs::path& app_data_dir) { return app_data_dir / "settings.json"; }

TextResult<UserSettings> read_user_settings(const fs::path& app_data_dir) {
  const fs::path path = user_settings_path(app_data_dir);
  auto object = read_object(path);
  QELMAR_CHECK(object);
  UserSettings settings;
  // A null value counts as a missing key and leaves the default.
  if (auto mirrors = object->find("mirrors"); mirrors != object->end() && !mirrors->is_null()) {
    if (!mirrors->is_array()) return text_error("设置文件无法读取：" + path.string());
    for (const auto& mirror : *mirrors) {
      if (!mirror.is_string()) return text_error("设置文件无法读取：" + path.string());
      settings.mirrors.push_back(mirror.get<std::string>());
    }
  }
  if (auto offline = object->find("offline"); offline != object->end() && !offline->is_null()) {
    if (!offline->is_boolean()) return text_error("设置文件无法读取：" + path.string());
    settings.offline = offline->get<bool>();
  }
  return settings;
}

TextResult<void> write_user_settings(const fs::path& app_data_dir, const UserSettings& settings) {
  const fs::path path = user_settings_path(app_data_dir);
  // A file that cannot be read as settings is the user's to mend, never overwritten.
  QELMAR_CHECK(read_user_settings(app_data_dir));
  // Read again as raw JSON, because UserSettings carries two keys and the others must survive the
  // write.
  auto object = read_object(path);
  QELMAR_CHECK(object);
  (*object)["mirrors"] = settings.mirrors;
  (*object)["offline"] = settings.offline;
  std::error_code ec;
  fs::create_directories(app_data_dir, ec);
  if (ec) return text_error("设置无法保存：" + ec.message());
  // Kept beside the target so that the rename stays within one folder; a failed write leaves the
  // old settings in place.
  const fs::path temporary(path.native() + ".part");
  QELMAR_CHECK_WITH(write_whole_file(temporary, object->dump(2) + "\n"), error_text);
  fs::rename(temporary, path, ec);
  if (ec) return text_error("设置无法保存：" + ec.message());
  return {};
}

std::vector<std::string> effective_mirrors(const std::vector<std::string>& policy_mirrors,
                                           const UserSettings& user) {
  std::vector<std::string> mirrors;
  for (const auto* list : {&policy_mirrors, &user.mirrors}) {
    for (const auto& text : *list) {
      auto base = normalize_mirror_base(text);
      // Normalized forms are compared, so two spellings of one base count once: policy {A} and
      // user {B, A} give {A, B}.
      if (base && std::find(mirrors.begin(), mirrors.end(), *base) == mirrors.end()) {
        mirrors.push_back(std::move(*base));
      }
    }
  }
  return mirrors;
}

void force_offline() { offline_forced = true; }

bool effective_offline(const UserSettings& user) { return user.offline || offline_forced; }

bool offline_now(const fs::path& app_data_dir) {
  if (offline_forced) return true;
  auto user = read_user_settings(app_data_dir);
  return user && user->offline;
}

TextResult<DownloadSources> download_sources(const fs::path& app_data_dir,
                                             const std::vector<std::string>& policy_mirrors) {
  // Unlike offline_now, a settings file that cannot be read is passed on as an error here.
  auto user = read_user_settings(app_data_dir);
  QELMAR_CHECK(user);
  DownloadSources sources;
  sources.mirrors = effective_mirrors(policy_mirrors, *user);
  sources.offline = effective_offline(*user);
  return sources;
}

std::vector<std::string> mirrors_for(const DownloadSources& sources, const fs::path& app_data_dir,
                                     const std::string& sha256) {
  std::vector<std::string> mirrors;
  // The digest becomes part of a path, so its form is checked first.
  if (is_sha256_hex(sha256)) {
    std::error_code ec;
    if (fs::is_regular_file(package_store_dir(app_data_dir) / mirror_relative_path(sha256), ec)) {
      mirrors.push_back(package_store_base(app_data_dir));
    }
  }
  for (const auto& base : sources.mirrors) {
    // The store may also be listed as an ordinary mirror; this keeps it from being tried twice.
    if (mirrors.empty() || base != mirrors.front()) mirrors.push_back(base);
  }
  return mirrors;
}

bool held_locally(const std::vector<std::string>& mirrors, const fs::path& package_path,
                  const std::string& url, const std::string& sha256, std::uint64_t size) {
  const auto has_size = [size](const fs::path& path) {
    std::error_code ec;
    // Only the size is compared, no digest is computed; a file whose size cannot be read does not
    // count.
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) == size && !ec;
  };
  if (has_size(package_path) || has_size(partial_path(package_path))) return true;
  if (auto local = local_source(url); local && has_size(*local)) return true;
  // Mirror addresses are built from the digest, so without a valid one only the places checked
  // above can count.
  if (!is_sha256_hex(sha256)) return false;
  return std::any_of(mirrors.begin(), mirrors.end(), [&](const auto& base) {
    auto local = local_source(mirror_package_url(base, sha256));
    return local && has_size(*local);
  });
}

fs::path package_store_dir(const fs::path& app_data_dir) {
  return app_data_dir / "downloads" / "mirror";
}

std::string package_store_base(const fs::path& app_data_dir) {
  return file_mirror_base(package_store_dir(app_data_dir));
}

}  // namespace qelmar::desktop
