#include "desktop/updater/bundle_install.hpp"

#include <string>
#include <system_error>

#include "core/error/error.hpp"
#include "core/system/file_system_ops.hpp"
#include "desktop/updater/admin_move.hpp"
#include "desktop/updater/update_texts.hpp"

namespace qelmar::desktop::updater {
namespace {

namespace fs = std::filesystem;

// Each entry takes at least a block besides its bytes.
constexpr std::uint64_t bytes_per_entry = 4096;

void touch(const fs::path& path) {
  // A failure here leaves a correct install with an old time; it does not undo the update.
  std::error_code ignored;
  fs::last_write_time(path, fs::file_time_type::clock::now(), ignored);
}

void notify(const InstallHooks& hooks, std::string_view step, const fs::path& path) {
  if (hooks.after_step) hooks.after_step(step, path);
}

TextResult<void> check_free_space(std::string_view archive, const fs::path& folder,
                                  const InstallLimits& limits) {
  auto survey = survey_update_archive(archive, limits.unpack);
  QELMAR_CHECK_WITH(survey, update_error_text);
  std::error_code ec;
  const auto space = fs::space(folder, ec);
  if (ec) return text_error("cannot find the free space for the update: " + ec.message());
  const std::uint64_t needed =
      survey->total_bytes + survey->entries * bytes_per_entry + limits.free_space_margin;
  if (space.available < needed) {
    return text_error("not enough free space to unpack the update: " + std::to_string(needed) +
                      " bytes needed, " + std::to_string(space.available) + " available");
  }
  return {};
}

TextResult<void> replace_with_administrator(const fs::path& unpacked, const fs::path& bundle,
                                            const UpdateStaging& staging) {
  if (!replace_as_administrator(unpacked, bundle, staging.beside("swap"))) {
    return text_error(std::string(move_into_place_error));
  }
  touch(bundle);
  return {};
}

}  // namespace

TextResult<void> install_bundle(std::string_view archive, const fs::path& bundle,
                                const UpdateStaging& staging, const BundleExpectations& expected,
                                const InstallHooks& hooks, const InstallLimits& limits) {
  const fs::path into = staging.path() / "unpacked";
  std::error_code ec;
  if (!fs::create_directory(into, ec)) {
    return text_error("cannot create the update folder: " +
                      (ec ? ec.message() : std::string("it exists")));
  }
  if (auto room = check_free_space(archive, into, limits); !room) return room;
  notify(hooks, "space-checked", into);

  auto unpacked = unpack_update_archive(archive, into, limits.unpack);
  QELMAR_CHECK_WITH(unpacked, update_error_text);
  if (auto valid = check_new_bundle(*unpacked, bundle, expected); !valid) return valid;
  notify(hooks, "unpacked", *unpacked);

  // "app installation needs admin privileges"
  if (!staging.beside_bundle()) return replace_with_administrator(*unpacked, bundle, staging);

  // Nothing of the installed app moves before the new one is whole on the disk.
  if (auto flushed = flush_tree(*unpacked); !flushed) {
    return text_error("cannot write the new app to the disk: " + flushed.error().to_string());
  }
  notify(hooks, "flushed", *unpacked);

  // The new bundle waits beside the installed one under a hidden name, and the two take each
  // other's place (swap_bundle); the name then holding the former app is removed.
  const fs::path swap = staging.beside("swap");
  ec = file_system().rename(*unpacked, swap);
  if (ec) {
    if (is_permission_error(ec)) return replace_with_administrator(*unpacked, bundle, staging);
    return text_error(std::string(move_into_place_error) + ": " + ec.message());
  }
  notify(hooks, "parked", swap);
  auto former = swap_bundle(
      swap, bundle, {[&](std::string_view step) { notify(hooks, step, bundle); }, hooks.exchange});
  if (!former) {
    const std::error_code& code = former.error().code();
    if (is_permission_error(code) && fs::exists(swap, ec) && !fs::exists(*unpacked, ec)) {
      fs::rename(swap, *unpacked, ec);
      if (!ec) return replace_with_administrator(*unpacked, bundle, staging);
    }
    return text_error(std::string(move_into_place_error) + ": " + code.message());
  }
  notify(hooks, "swapped", bundle);
  // The update's lock is held: no other start touches the former app while it is removed. What
  // cannot be removed now is swept at the next start.
  (void)file_system().remove(*former);
  touch(bundle);
  return {};
}

TextResult<void> install_bundle(std::string_view archive, const fs::path& bundle,
                                const BundleExpectations& expected, const InstallHooks& hooks,
                                const InstallLimits& limits) {
  auto staging = UpdateStaging::create(bundle);
  QELMAR_CHECK(staging);
  return install_bundle(archive, bundle, *staging, expected, hooks, limits);
}

}  // namespace qelmar::desktop::updater
