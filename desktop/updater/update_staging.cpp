#include "desktop/updater/update_staging.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "core/error/error.hpp"
#include "core/system/clock.hpp"

namespace qelmar::desktop::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view prefix = ".varnel-update-";
constexpr std::string_view kinds[] = {"new-", "swap-", "old-"};

bool is_leftover_name(std::string_view name) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  for (std::string_view kind : kinds) {
    if (!name.starts_with(kind)) continue;
    const std::string_view digits = name.substr(kind.size());
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  }
  return false;
}

TextResult<fs::path> make_private_folder(const fs::path& where, std::error_code& ec) {
  const fs::path path = update_temp_name(where, "new");
  if (!fs::create_directory(path, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return text_error("cannot create the update folder: " + ec.message());
  }
  fs::permissions(path, fs::perms::owner_all, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(path, ignored);
    return text_error("cannot create the update folder: " + ec.message());
  }
  return path;
}

}  // namespace

TextResult<UpdateStaging> UpdateStaging::create(const fs::path& bundle) {
  std::error_code ec;
  auto beside = make_private_folder(bundle.parent_path(), ec);
  if (beside) return UpdateStaging(std::move(*beside), true);
  // "app installation needs admin privileges"
  if (!is_permission_error(ec)) return text_error(beside.error());
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return text_error("cannot find the temporary folder: " + ec.message());
  auto elsewhere = make_private_folder(temp, ec);
  QELMAR_CHECK(elsewhere);
  return UpdateStaging(std::move(*elsewhere), false);
}

UpdateStaging::UpdateStaging(UpdateStaging&& other) noexcept
    : path_(std::exchange(other.path_, {})), beside_bundle_(other.beside_bundle_) {}

UpdateStaging::~UpdateStaging() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

bool is_permission_error(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system;
}

fs::path update_temp_name(const fs::path& folder, std::string_view what) {
  return folder / (std::string(prefix) + std::string(what) + "-" + stamp_text(unique_stamp()));
}

void sweep_update_leftovers(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_leftover_name(it->path().filename().string())) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace qelmar::desktop::updater
