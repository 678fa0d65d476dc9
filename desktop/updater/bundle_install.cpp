#include "desktop/updater/bundle_install.hpp"

#include <chrono>
#include <string>
#include <system_error>

#include "desktop/updater/admin_move.hpp"
#include "desktop/updater/update_archive.hpp"

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <vector>
#endif

namespace qelmar::desktop::updater {
namespace {

namespace fs = std::filesystem;

std::string stamp() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return std::to_string(nanos > 0 ? nanos : 0);
}

bool is_permission_error(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system;
}

// A temporary folder removed with its content when the object goes away.
class ScopedFolder {
 public:
  ScopedFolder() = default;
  explicit ScopedFolder(fs::path path) : path_(std::move(path)) {}
  ScopedFolder(const ScopedFolder&) = delete;
  ScopedFolder& operator=(const ScopedFolder&) = delete;
  ~ScopedFolder() {
    if (!path_.empty()) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }
  const fs::path& path() const { return path_; }
  // Keeps the folder.
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// Creates a new hidden folder "<parent>/.varnel-update-<what>-<stamp>".
UpdateResult<fs::path> make_folder(const fs::path& parent, std::string_view what,
                                   std::error_code& ec) {
  fs::path path = parent / (".varnel-update-" + std::string(what) + "-" + stamp());
  if (!fs::create_directory(path, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return update_error(ec.message());
  }
  return path;
}

void touch(const fs::path& path) {
  // A failure here leaves a correct install with an old time; it does not undo the update.
  std::error_code ignored;
  fs::last_write_time(path, fs::file_time_type::clock::now(), ignored);
}

void notify(const InstallHooks& hooks, std::string_view step, const fs::path& new_bundle) {
  if (hooks.after_step) hooks.after_step(step, new_bundle);
}

// The folder is not writable: unpack in the system's temporary folder and let an
// administrator move the bundle into place.
UpdateResult<void> install_with_admin_rights(std::string_view archive, const fs::path& bundle,
                                             const InstallHooks& hooks) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return update_error(ec.message());
  auto made = make_folder(temp, "new", ec);
  if (!made) return update_error(made.error());
  ScopedFolder staging(*made);
  auto unpacked = unpack_update_archive(archive, staging.path());
  if (!unpacked) return update_error(unpacked.error());
  notify(hooks, "unpacked", *unpacked);
  if (!replace_as_administrator(*unpacked, bundle)) {
    return update_error(std::string(move_into_place_error));
  }
  touch(bundle);
  return {};
}

}  // namespace

UpdateResult<void> install_bundle(std::string_view archive, const fs::path& bundle,
                                  const InstallHooks& hooks) {
  const fs::path parent = bundle.parent_path();
  std::error_code ec;
  auto made = make_folder(parent, "new", ec);
  if (!made) {
    // "app installation needs admin privileges"
    if (is_permission_error(ec)) return install_with_admin_rights(archive, bundle, hooks);
    return update_error(made.error());
  }
  ScopedFolder staging(*made);
  auto unpacked = unpack_update_archive(archive, staging.path());
  if (!unpacked) return update_error(unpacked.error());
  notify(hooks, "unpacked", *unpacked);

  auto backup_made = make_folder(parent, "old", ec);
  if (!backup_made) return update_error(backup_made.error());
  ScopedFolder backup(*backup_made);
  const fs::path old_bundle = backup.path() / bundle.filename();
  fs::rename(bundle, old_bundle, ec);
  if (ec) {
    if (is_permission_error(ec)) return install_with_admin_rights(archive, bundle, hooks);
    return update_error("cannot move the installed app aside: " + ec.message());
  }
  notify(hooks, "moved-aside", *unpacked);

  fs::rename(*unpacked, bundle, ec);
  if (ec) {
    std::error_code restore;
    fs::rename(old_bundle, bundle, restore);
    if (restore) {
      // Keep the old bundle where it is rather than delete it with the temporary folder.
      const fs::path kept = old_bundle;
      backup.release();
      return update_error(std::string(move_into_place_error) + ": " + ec.message() +
                          "; the previous app could not be put back and remains at " +
                          kept.string() + " (" + restore.message() + ")");
    }
    return update_error(std::string(move_into_place_error) + ": " + ec.message());
  }
  touch(bundle);
  return {};
}

UpdateResult<fs::path> current_bundle_path() {
  std::error_code ec;
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    return update_error("cannot find the running program");
  }
  fs::path executable = fs::canonical(fs::path(buffer.data()), ec);
  if (ec) return update_error(ec.message());
  // <name>.app/Contents/MacOS/<executable>
  for (fs::path folder = executable.parent_path(); folder.has_relative_path();
       folder = folder.parent_path()) {
    if (folder.extension() == ".app") return folder;
  }
  return update_error("the running program is not inside an application bundle");
#else
  fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return update_error(ec.message());
  // Laid out as a bundle, <name>.app/Contents/MacOS/<executable>, the bundle is the folder.
  const fs::path macos = executable.parent_path();
  const fs::path contents = macos.parent_path();
  const fs::path app = contents.parent_path();
  if (macos.filename() == "MacOS" && contents.filename() == "Contents" &&
      app.extension() == ".app") {
    return app;
  }
  return executable;
#endif
}

}  // namespace qelmar::desktop::updater
