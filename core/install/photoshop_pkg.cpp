/*
 * Takes a plugin archive through a private work folder to the system Installer and returns a
 * receipt for the resulting folder. install_macos_photoshop_pkg creates the work folder and fixes
 * the destination path; build_and_install then extracts, moves the payload under its install name,
 * builds the package and opens it. The extracted files, the package root and the package file all
 * lie inside the work folder, so removing that one folder clears them on success and failure
 * alike.
 */
#include "core/install/photoshop_pkg.hpp"

#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/error/stop.hpp"
#include "core/install/fs_steps.hpp"
#include "core/security/safe_join.hpp"
#include "core/security/zip_extract.hpp"
#include "core/system/process.hpp"

namespace qelmar {

namespace fs = std::filesystem;

namespace {

// Deletes the work folder when the install ends, whichever way it ends.
class WorkFolder {
 public:
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  // A destructor has no way to return a failed removal, so the result is dropped.
  ~WorkFolder() { (void)remove_path(path_); }
  // Not copyable: a copy's destructor would delete the folder while the original still uses it.
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const fs::path& path() const noexcept { return path_; }

 private:
  fs::path path_;
};

Result<void> build_and_install(const InstallRequest& request, const fs::path& work_dir,
                               const fs::path& installed_dir) {
  const CatalogItem& item = request.item;
  const fs::path extraction_dir = work_dir / "extracted";
  if (auto extracted = extract_zip_safely_with_separator(request.package_path, extraction_dir,
                                                         false, {request.target_dir}, request.stop);
      !extracted)
    return fail(map_install_error(std::move(extracted.error()), request.target_dir));

  auto content = Installer::resolve_non_empty_payload_dir(extraction_dir);
  if (!content) return fail(std::move(content.error()));
  // The last point at which a stop is taken: once the system Installer has the package, the
  // install runs to its end.
  if (auto go_on = stop_point(request.stop, "install"); !go_on) return fail(go_on.error());

  // What lies in the package root lands under the install location, so the plugin is placed one
  // level down: pkg-root/Foo becomes target_dir/Foo.
  const fs::path package_root = work_dir / "pkg-root";
  std::error_code ec;
  fs::create_directory(package_root, ec);
  if (ec) return fail(map_io_error(ec, package_root));
  auto staged_plugin = safe_join(package_root, item.install_name);
  if (!staged_plugin) return fail(std::move(staged_plugin.error()));
  // Both paths are inside the work folder, so this is a rename and not a copy. When the payload is
  // the extraction folder itself, that whole folder takes the install name.
  fs::rename(*content, *staged_plugin, ec);
  if (ec)
    return fail(map_activation_error(ec, package_root, "prepare the Photoshop package payload",
                                     *staged_plugin));

  const fs::path package_file = work_dir / (item.id + ".pkg");
  auto built = run_process(
      "pkgbuild", {"--root", package_root.string(), "--install-location",
                   request.target_dir.string(), "--identifier", macos_pkg_identifier(item.id),
                   "--version", item.version, package_file.string()});
  // No result means pkgbuild could not be run; a result without success means it ran and failed,
  // and then its own output is reported.
  if (!built)
    return fail(
        CoreError::install_failed("无法生成 macOS 安装包，请确认已安装 Xcode Command Line Tools：" +
                                  built.error().to_string()));
  if (!built->success())
    return fail(CoreError::install_failed("生成 macOS 安装包失败：" + command_output(*built)));

  // Without -W, open would return at once, and the work folder would be deleted while the
  // Installer still needs the package.
  auto opened = run_process("open", {"-W", "-a", "Installer", package_file.string()});
  if (!opened)
    return fail(
        CoreError::install_failed("无法打开 macOS 系统安装器：" + opened.error().to_string()));
  if (!opened->success())
    return fail(
        CoreError::install_failed("macOS 系统安装器未完成安装：" + command_output(*opened)));

  // The exit status of open does not tell whether the package was installed, so the plugin folder
  // itself is looked for.
  if (!fs::is_directory(fs::status(installed_dir, ec)))
    return fail(
        CoreError::install_failed("系统安装器结束后没有找到插件目录：" + path_text(installed_dir)));
  return {};
}

// The system's temporary folder: the per-user one on macOS, /tmp elsewhere. (No environment
// variable is consulted.)
fs::path system_temp_dir() {
#if defined(__APPLE__)
  char buffer[PATH_MAX];
  const size_t length = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
  // confstr returns the length it needs including the final null, or 0 on failure. A length above
  // the buffer size means the path was cut off, and /tmp is used instead.
  if (length > 0 && length <= sizeof buffer) return fs::path(buffer);
#endif
  return fs::path("/tmp");
}

}  // namespace

std::string macos_pkg_identifier(std::string_view id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string identifier = "com.qelmar.rizovev.plugin.";
  for (char c : id) {
    // char may be signed; without the cast a byte of 0x80 or above could give a negative index
    // into kHex.
    const auto byte = static_cast<unsigned char>(c);
    const bool alphanumeric = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
                              (byte >= 'A' && byte <= 'Z');
    if (alphanumeric) {
      identifier += c;
    } else {
      // The high half comes first: '-' is 0x2D and becomes "x2d", so the id "a-b" ends as "ax2db".
      identifier += 'x';
      identifier += kHex[byte >> 4];
      identifier += kHex[byte & 0x0F];
    }
  }
  return identifier;
}

Result<InstallReceipt> install_macos_photoshop_pkg(const InstallRequest& request) {
  const CatalogItem& item = request.item;
  std::error_code ec;
  // The unique stamp keeps two runs for the same item out of each other's folder.
  const fs::path work_path =
      system_temp_dir() / ("qelmar-photoshop-pkg-" + item.id + "-" + stamp_text(unique_stamp()));
  fs::create_directories(work_path, ec);
  if (ec) return fail(map_io_error(ec, work_path));
  // Takes over as soon as the folder exists, so the returns below, including a refused install
  // name, remove it.
  const WorkFolder work(work_path);

  // The installed folder is named before anything runs: an unsafe install name stops here.
  auto installed_dir = safe_join(request.target_dir, item.install_name);
  if (!installed_dir) return fail(std::move(installed_dir.error()));

  if (auto done = build_and_install(request, work.path(), *installed_dir); !done)
    return fail(std::move(done.error()));

  return receipt_for(item, *installed_dir, {*installed_dir});
}

}  // namespace qelmar
