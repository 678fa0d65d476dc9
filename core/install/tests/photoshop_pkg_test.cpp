// The Photoshop route runs `pkgbuild` and `open`. These machines have neither, so each test puts
// small shell scripts of those names first on PATH; the scripts use absolute tool paths so that
// PATH can hold nothing else.

#include "core/install/photoshop_pkg.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/install/tests/install_fixture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

// Records its arguments, then packs the root folder into the package file (a tar archive) and
// notes the install location beside it.
constexpr const char* kPkgbuildBuilds = R"(#!/bin/sh
printf '%s\n' "$@" > "$LOG_DIR/pkgbuild.args"
root="$2"; location="$4"; pkg="$9"
/bin/tar -C "$root" -cf "$pkg" . || exit 1
printf '%s' "$location" > "$pkg.location"
)";
// Checks its arguments like the real tool would need them, then "installs" the package.
constexpr const char* kOpenInstalls = R"(#!/bin/sh
printf '%s\n' "$@" > "$LOG_DIR/open.args"
[ "$1" = "-W" ] && [ "$2" = "-a" ] && [ "$3" = "Installer" ] || exit 2
location=$(/bin/cat "$4.location")
/bin/mkdir -p "$location" && /bin/tar -C "$location" -xf "$4"
)";
constexpr const char* kOpenCancels = "#!/bin/sh\nexit 0\n";
constexpr const char* kFailsLoudly =
    "#!/bin/sh\necho 'first line' \necho '  pkg failure  ' >&2\nexit 1\n";
constexpr const char* kFailsSilently = "#!/bin/sh\nexit 3\n";

class PhotoshopPkgTest : public ::testing::Test {
 protected:
  PhotoshopPkgTest()
      : path_("PATH", bin_.path().string()), log_dir_("LOG_DIR", logs_.path().string()) {}

  void tool(const std::string& name, const std::string& body) {
    const auto path = bin_.write(name, body);
    ::chmod(path.c_str(), 0755);
  }

  InstallRequest request(const std::string& id, const std::vector<test::ZipEntry>& entries) {
    InstallRequest r;
    r.item = test::make_item(id, PackageKind::Plugin, PackageFormat::ZipDirectory,
                             PluginHost::Photoshop, "QelmarPanel");
    r.package_path = work_ / "package.zip";
    test::attach_package(r.item, r.package_path, entries);
    r.target_dir = work_ / "Plug-ins";
    r.host_year = HostYear{PluginHost::Photoshop, 2025};
    return r;
  }

  // The work folders this item left in the temporary folder.
  static std::vector<std::string> leftovers(const std::string& id) {
    std::vector<std::string> found;
    for (const auto& name : test::list_names("/tmp"))
      if (name.rfind("qelmar-photoshop-pkg-" + id + "-", 0) == 0) found.push_back(name);
    return found;
  }

  // Item ids unique to this test process, so that parallel runs do not see each other's folders.
  static std::string unique_id(const std::string& base) {
    return base + "-" + std::to_string(::getpid());
  }

  test::TempDir bin_, logs_, work_;
  test::ScopedEnv path_, log_dir_;
};

TEST(MacosPkgIdentifier, EncodesEveryByteOtherThanLettersAndDigits) {
  EXPECT_EQ(macos_pkg_identifier("Panel2025"), "com.qelmar.rizovev.plugin.Panel2025");
  EXPECT_EQ(macos_pkg_identifier("my-plugin.v1_x"),
            "com.qelmar.rizovev.plugin.myx2dpluginx2ev1x5fx");
  EXPECT_EQ(macos_pkg_identifier("插"), "com.qelmar.rizovev.plugin.xe6x8fx92");
}

TEST_F(PhotoshopPkgTest, BuildsPackageRunsInstallerAndFindsThePluginFolder) {
  tool("pkgbuild", kPkgbuildBuilds);
  tool("open", kOpenInstalls);
  const std::string id = unique_id("ps-panel");
  // A single top-level folder is unwrapped and installed under install_name.
  auto r =
      request(id, {{"Panel v1/", ""}, {"Panel v1/main.js", "js"}, {"Panel v1/ui/a.html", "h"}});

  auto receipt = Installer::install(r);
  ASSERT_TRUE(receipt.has_value()) << receipt.error();
  const fs::path installed = r.target_dir / "QelmarPanel";
  EXPECT_EQ(receipt->target_path, installed);
  EXPECT_EQ(receipt->installed_paths, std::vector<fs::path>{installed});
  EXPECT_TRUE(receipt->backup_entries.empty());
  EXPECT_FALSE(receipt->backup_path.has_value());
  EXPECT_EQ(receipt->item_id, id);
  EXPECT_EQ(receipt->version, "1.0.0");
  EXPECT_GT(receipt->installed_at_epoch, 0u);
  EXPECT_EQ(test::tree(installed), (std::vector<std::string>{"main.js=js", "ui/a.html=h"}));

  const std::string args = test::read_file(logs_ / "pkgbuild.args");
  const std::string work_prefix = "/tmp/qelmar-photoshop-pkg-" + id + "-";
  ASSERT_EQ(args.rfind("--root\n" + work_prefix, 0), 0u) << args;
  EXPECT_NE(args.find("/pkg-root\n--install-location\n" + r.target_dir.string() +
                      "\n--identifier\ncom.qelmar.rizovev.plugin." + "psx2dpanelx2d" +
                      std::to_string(::getpid()) + "\n--version\n1.0.0\n" + work_prefix),
            std::string::npos)
      << args;
  EXPECT_NE(args.find("/" + id + ".pkg\n"), std::string::npos) << args;
  EXPECT_EQ(test::read_file(logs_ / "open.args").rfind("-W\n-a\nInstaller\n" + work_prefix, 0), 0u);
  EXPECT_TRUE(leftovers(id).empty());
  // No probe or staging names in the target folder on this route.
  EXPECT_EQ(test::list_names(r.target_dir), std::vector<std::string>{"QelmarPanel"});
}

TEST_F(PhotoshopPkgTest, FailuresOfTheToolsAreReportedWithTheirOutput) {
  struct Case {
    const char* label;
    const char* pkgbuild;  // nullptr: not on PATH
    const char* open;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {"no tools", nullptr, nullptr,
       "无法生成 macOS 安装包，请确认已安装 Xcode Command Line Tools："},
      {"pkgbuild fails loudly", kFailsLoudly, kOpenInstalls, "生成 macOS 安装包失败：pkg failure"},
      {"pkgbuild fails silently", kFailsSilently, kOpenInstalls,
       "生成 macOS 安装包失败：没有返回详细错误信息"},
      {"no open", kPkgbuildBuilds, nullptr, "无法打开 macOS 系统安装器："},
      {"open fails", kPkgbuildBuilds, kFailsLoudly, "macOS 系统安装器未完成安装：pkg failure"},
      {"installer cancelled", kPkgbuildBuilds, kOpenCancels, "系统安装器结束后没有找到插件目录："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(bin_ / "pkgbuild");
    fs::remove(bin_ / "open");
    if (c.pkgbuild) tool("pkgbuild", c.pkgbuild);
    if (c.open) tool("open", c.open);
    const std::string id = unique_id("ps-fail");
    auto r = request(id, {{"main.js", "js"}});

    auto result = install_macos_photoshop_pkg(r);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::InstallFailed);
    EXPECT_EQ(result.error().detail().rfind(c.expected_prefix, 0), 0u) << result.error();
    EXPECT_TRUE(leftovers(id).empty());
  }
  // The exact texts of the start failure and the missing folder.
  fs::remove(bin_ / "pkgbuild");
  auto r = request(unique_id("ps-fail"), {{"main.js", "js"}});
  EXPECT_EQ(install_macos_photoshop_pkg(r).error().detail(),
            "无法生成 macOS 安装包，请确认已安装 Xcode Command Line Tools：" +
                std::make_error_code(std::errc::no_such_file_or_directory).message());
  tool("pkgbuild", kPkgbuildBuilds);
  tool("open", kOpenCancels);
  EXPECT_EQ(install_macos_photoshop_pkg(r).error().detail(),
            "系统安装器结束后没有找到插件目录：" + (r.target_dir / "QelmarPanel").string());
}

TEST_F(PhotoshopPkgTest, EmptyOrUnsafePackageStopsBeforeAnyToolRuns) {
  tool("pkgbuild", kPkgbuildBuilds);
  tool("open", kOpenInstalls);
  const std::string id = unique_id("ps-bad");
  auto empty = request(id, {{"only-folder/", ""}});
  auto result = install_macos_photoshop_pkg(empty);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "install failed: package payload is empty");

  auto escaping = request(id, {{"../evil.js", "x"}});
  result = install_macos_photoshop_pkg(escaping);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::SecurityViolation);
  EXPECT_FALSE(fs::exists(logs_ / "pkgbuild.args"));
  EXPECT_TRUE(leftovers(id).empty());
}

}  // namespace
}  // namespace qelmar
