// start_install and uninstall_item through the real dispatcher: the event sequence, the task row
// and the installed record of each kind of install that can run here, and the refusals.

#include "desktop/install/install_tasks.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/install/tests/zip_builder.hpp"
#include "desktop/tests/shell/shell_fixture.hpp"
#include "desktop/texts.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar::desktop::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each of these paths serves twice: as the place of the sample file on disk and as the address the
// loopback server answers.
constexpr std::string_view kRbzPath = "/download/su/Qelmar全景导出器_V1.0.rbz";
constexpr std::string_view kPhotoshopZip = "/download/tolvik/Qelmar-macOS-1.9.50.zip";
constexpr std::string_view kMaterialZip =
    "/download/varnel/materials/qelmar-wood-textures-1.0.0.zip";

using qelmar::test::sha256_hex;

// Installs run through the dispatcher against packages served on loopback, and the results are
// compared in three places: the emitted events, the rows of workspace_state and the files on disk.
// Helpers that return a value note a failure with EXPECT and hand back something empty, so the
// calling test decides whether it can go on.
class InstallTasksTest : public ShellTest {
 protected:
  std::string base() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }

  // Serves a demo sample package at its own path; answers its size.
  std::size_t serve_sample(std::string_view path) {
    auto bytes = demo_sample_bytes(path);
    server_.serve_bytes(std::string(path), bytes);
    return bytes.size();
  }

  // Digest and size come from the very bytes just served, so an unchanged item passes
  // verification. Tests build their bad items by altering the returned copy.
  json material_item() {
    auto bytes = demo_sample_bytes(kMaterialZip);
    server_.serve_bytes(std::string(kMaterialZip), bytes);
    return json{{"id", "qelmar-wood-textures"},
                {"name", "Qelmar木纹素材包"},
                {"kind", "asset"},
                {"format", "zip_asset"},
                {"version", "1.0.0"},
                {"download_url", base() + std::string(kMaterialZip)},
                {"sha256", sha256_hex(bytes)},
                {"size_bytes", bytes.size()},
                {"install_name", "qelmar-wood-textures"}};
  }

  // The demo catalog as bootstrap answers it, with the manifest of row 1 served.
  ordered_json demo_rows() {
    // Row 1 counts from one; the tests reach it as rows[0]. The manifest has to describe exactly
    // the zip served here, because its digest and size become the row's latest_release, which the
    // install then checks the download against.
    auto bytes = demo_sample_bytes(kPhotoshopZip);
    server_.serve_bytes(std::string(kPhotoshopZip), bytes);
    server_.serve_bytes("/download/tolvik/installer.json",
                        json{{"schema", "varnel-installer/v1"},
                             {"version", "1.9.50"},
                             {"macos",
                              {{"downloadUrl", base() + std::string(kPhotoshopZip)},
                               {"sha256", sha256_hex(bytes)},
                               {"sizeBytes", bytes.size()}}}}
                            .dump());
    // The extension's package must be served as well, since a test installs that row just as
    // bootstrap returned it.
    serve_sample(kRbzPath);
    auto payload = invoke("bootstrap", {{"forceRefresh", true}});
    EXPECT_TRUE(payload) << payload.error();
    return payload ? (*payload)["catalog"]["items"] : ordered_json::array();
  }

  // start_install, then the task's events once it has ended.
  std::vector<ordered_json> install(const json& item, const std::string& task_id) {
    auto started = invoke("start_install", {{"item", item}});
    EXPECT_TRUE(started) << started.error();
    if (!started) return {};
    EXPECT_EQ(*started, task_id);
    return emitter_->wait_for_end(task_id);
  }

  ordered_json workspace() {
    auto state = invoke("workspace_state");
    EXPECT_TRUE(state) << state.error();
    return state ? *state : ordered_json();
  }

  // The event sequence of a successful install of `size` bytes.
  static void expect_successful_sequence(const std::vector<ordered_json>& events,
                                         const std::string& task_id, const std::string& version,
                                         std::uint64_t size, const std::string& install_status,
                                         const fs::path& target_dir,
                                         const fs::path& installed_path) {
    // The shortest good run has four events: queued, one downloading, the install status and
    // completed. A failed ASSERT leaves only this helper, so the calling test still carries on
    // with its own checks.
    ASSERT_GE(events.size(), 4u);
    std::vector<std::string> keys;
    // ordered_json keeps the order of insertion, so this compares the order of the keys as well as
    // their names.
    for (const auto& [key, value] : events.front().items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"task_id", "item_id", "version", "status",
                                              "downloaded_bytes", "total_bytes", "error",
                                              "target_path", "mirror", "notice"}));
    for (const auto& e : events) {
      EXPECT_EQ(e["task_id"], task_id);
      EXPECT_EQ(e["version"], version);
      EXPECT_EQ(e["total_bytes"], size);
      EXPECT_TRUE(e["error"].is_null());
    }
    EXPECT_EQ(events[0]["status"], "queued");
    EXPECT_EQ(events[0]["downloaded_bytes"], 0u);
    EXPECT_TRUE(events[0]["target_path"].is_null());
    // The byte count may repeat but not fall. The index starts behind the queued event and stops
    // at the first event that is not a download: with three downloading events it ends at 4, and
    // the whole run must have 6 events.
    std::uint64_t last = 0;
    std::size_t i = 1;
    for (; i < events.size() && events[i]["status"] == "downloading"; ++i) {
      EXPECT_GE(events[i]["downloaded_bytes"].get<std::uint64_t>(), last);
      last = events[i]["downloaded_bytes"];
      EXPECT_TRUE(events[i]["target_path"].is_null());
    }
    EXPECT_GE(i, 2u) << "no downloading event";
    // The last downloading event has to report the full size; a run that jumps from a partial
    // count to installing fails here.
    EXPECT_EQ(last, size);
    // Exactly two events may follow the downloads. This must stay an ASSERT, because the lines
    // below index both of them.
    ASSERT_EQ(events.size(), i + 2);
    EXPECT_EQ(events[i]["status"], install_status);
    EXPECT_EQ(events[i]["downloaded_bytes"], size);
    // While the install runs, target_path names the folder being installed into; the completed
    // event names what was installed. For an extension the two are the same folder.
    EXPECT_EQ(events[i]["target_path"], target_dir.string());
    EXPECT_EQ(events[i + 1]["status"], "completed");
    EXPECT_EQ(events[i + 1]["downloaded_bytes"], size);
    EXPECT_EQ(events[i + 1]["target_path"], installed_path.string());
    EXPECT_TRUE(events[i + 1]["notice"].is_null());
  }

  // The task row and the installed record after a successful install.
  void expect_recorded(const std::string& task_id, const std::string& item_id, std::uint64_t size,
                       const std::string& kind, const fs::path& target) {
    auto state = workspace();
    // Exactly one row is expected, so this helper only suits a test that has started a single task
    // in its temporary home.
    ASSERT_EQ(state["downloads"].size(), 1u);
    const auto& row = state["downloads"][0];
    EXPECT_EQ(row["task_id"], task_id);
    EXPECT_EQ(row["item_id"], item_id);
    EXPECT_EQ(row["status"], "completed");
    EXPECT_EQ(row["downloaded_bytes"], size);
    EXPECT_EQ(row["total_bytes"], size);
    EXPECT_TRUE(row["error"].is_null());
    ASSERT_EQ(state["installed"].size(), 1u);
    EXPECT_EQ(state["installed"][0]["item_id"], item_id);
    EXPECT_EQ(state["installed"][0]["kind"], kind);
    EXPECT_EQ(state["installed"][0]["target_path"], target.string());
  }

  // Uninstalls and checks that the record is gone and the task row stays.
  void uninstall(const std::string& item_id) {
    // The answer has the same installed and downloads lists as workspace_state, so the result is
    // checked without a second call. Both counts assume that the test installed just this one
    // item.
    auto state = invoke("uninstall_item", {{"itemId", item_id}});
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["installed"], ordered_json::array());
    EXPECT_EQ((*state)["downloads"].size(), 1u);
  }

  // An empty program file is enough for the installation to be found. The Plugins folder is only
  // named here, not created, so the install has to cope with its absence.
  fs::path make_sketchup_2024() {
    home_.write("Applications/SketchUp 2024/SketchUp.app/Contents/MacOS/SketchUp", "");
    return home_ / "Library/Application Support/SketchUp 2024/SketchUp/Plugins";
  }

  // The Plug-ins folder is created beside the application, unlike the one for SketchUp above. The
  // program file is empty here too.
  fs::path make_photoshop_2025() {
    home_.write(
        "Applications/Adobe Photoshop 2025/Adobe Photoshop 2025.app/Contents/MacOS/"
        "Adobe Photoshop 2025",
        "");
    fs::create_directories(home_ / "Applications/Adobe Photoshop 2025/Plug-ins");
    return home_ / "Applications/Adobe Photoshop 2025/Plug-ins";
  }
};

TEST_F(InstallTasksTest, AMaterialPackGoesIntoTheAssetFolderAndComesOutAgain) {
  auto item = material_item();
  const std::uint64_t size = item["size_bytes"];
  auto events = install(item, "qelmar-wood-textures@1.0.0");
  // The folder is named after install_name, which in this item equals the id.
  const auto target = app_data() / "assets" / "qelmar-wood-textures";
  expect_successful_sequence(events, "qelmar-wood-textures@1.0.0", "1.0.0", size, "installing",
                             app_data() / "assets", target);
  EXPECT_TRUE(fs::is_regular_file(target / "oak.png"));
  // The downloaded package stays in the downloads folder after the install, renamed to id, version
  // and extension whatever the last part of its address was.
  EXPECT_TRUE(fs::is_regular_file(app_data() / "downloads" / "qelmar-wood-textures-1.0.0.zip"));
  expect_recorded("qelmar-wood-textures@1.0.0", "qelmar-wood-textures", size, "asset", target);

  uninstall("qelmar-wood-textures");
  EXPECT_FALSE(fs::exists(target));
}

// Installing over a version that holds a file the user added keeps the file aside and says where
// in the completed event; the page shows that notice.
TEST_F(InstallTasksTest, AnInstallOverTheUsersOwnFileNamesWhereItWasKept) {
  auto item = material_item();
  (void)install(item, "qelmar-wood-textures@1.0.0");
  const auto assets = app_data() / "assets";
  // Written straight into the installed folder between the two runs, so it belongs to nothing the
  // first install put there.
  qelmar::test::write_file(assets / "qelmar-wood-textures" / "mine.txt", "the user's");

  // Both runs have the same task id. Without clearing, wait_for_end could find the first run's
  // completed event and return before the second run has emitted anything.
  emitter_->clear();
  auto events = install(item, "qelmar-wood-textures@1.0.0");
  ASSERT_FALSE(events.empty());
  const auto& completed = events.back();
  ASSERT_EQ(completed["status"], "completed");
  ASSERT_TRUE(completed["notice"].is_string()) << completed.dump();
  fs::path kept;
  for (const auto& entry : fs::directory_iterator(assets)) {
    // The part of the name after the prefix is not known in advance, so the folder is found by its
    // beginning; rfind with position 0 matches nowhere else.
    if (entry.path().filename().string().rfind("qelmar-wood-textures.kept-", 0) == 0)
      kept = entry.path() / "mine.txt";
  }
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(qelmar::test::read_file(kept), "the user's");
  EXPECT_EQ(completed["notice"], "已保留你添加的文件：" + kept.string());
  // The new version's folder holds only package content; the user's file now exists in the kept
  // folder alone.
  EXPECT_FALSE(fs::exists(assets / "qelmar-wood-textures" / "mine.txt"));
}

TEST_F(InstallTasksTest, ASketchUpExtensionGoesIntoTheUsersPluginsFolder) {
  const auto plugins = make_sketchup_2024();
  auto rows = demo_rows();
  // The row order matters to the tests below: 0 is the Photoshop plugin, 1 the placeholder without
  // a package, 2 the SketchUp extension and 3 the 3ds Max plugin. The count is asserted first
  // because the rows are then taken by index.
  ASSERT_EQ(rows.size(), 4u);
  const auto& extension = rows[2];
  auto events = install(extension, "su-panorama-exporter@1.0.0");
  // The package unpacks a loader file and a folder side by side into Plugins, so there is no
  // single installed path of its own and the shared folder stands for both paths.
  expect_successful_sequence(events, "su-panorama-exporter@1.0.0", "1.0.0", extension["size_bytes"],
                             "installing", plugins, plugins);
  EXPECT_TRUE(fs::is_regular_file(plugins / "su_halvex.rb"));
  EXPECT_TRUE(fs::is_regular_file(plugins / "su_halvex" / "main.rb"));
  EXPECT_TRUE(fs::is_regular_file(app_data() / "downloads" / "su-panorama-exporter-1.0.0.rbz"));
  expect_recorded("su-panorama-exporter@1.0.0", "su-panorama-exporter", extension["size_bytes"],
                  "plugin", plugins);

  uninstall("su-panorama-exporter");
  // The record names only the shared folder, so removal is checked on the two entries the
  // extension brought.
  EXPECT_FALSE(fs::exists(plugins / "su_halvex.rb"));
  EXPECT_FALSE(fs::exists(plugins / "su_halvex"));
}

// Fake pkgbuild and open: the package is a tar of the package root with the install location
// beside it, and "open -W -a Installer" unpacks it there.
class FakeInstallerTools {
 public:
  // With a wait_for_file, the fake open blocks until that file exists, which lets a test hold a
  // task in the middle of its install. Without one it unpacks at once.
  explicit FakeInstallerTools(const fs::path& bin, const std::string& wait_for_file = "") {
    // The values of --identifier and --version are skipped in pairs; otherwise they would be taken
    // for the output path, which is the last argument that belongs to no option. The install
    // location is stored in a file next to the package, for the fake open to read.
    write_script(bin / "pkgbuild", R"(#!/bin/sh
root=""; location=""; last=""
while [ $# -gt 0 ]; do
  case "$1" in
    --root) root="$2"; shift 2 ;;
    --install-location) location="$2"; shift 2 ;;
    --identifier|--version) shift 2 ;;
    *) last="$1"; shift ;;
  esac
done
tar -C "$root" -cf "$last" . && printf '%s' "$location" > "$last.location"
)");
    std::string open = "#!/bin/sh\n";
    if (!wait_for_file.empty()) {
      open += "while [ ! -e '" + wait_for_file + "' ]; do sleep 0.05; done\n";
    }
    // Any other way of calling open ends with status 3, so a changed command line fails the
    // install instead of passing unnoticed. The fourth argument is the package.
    open += R"([ "$1" = "-W" ] && [ "$2" = "-a" ] && [ "$3" = "Installer" ] || exit 3
location=$(cat "$4.location") && mkdir -p "$location" && tar -C "$location" -xf "$4"
)";
    write_script(bin / "open", open);
  }

 private:
  // The execute bit is needed because a PATH search passes over files that lack it.
  static void write_script(const fs::path& path, const std::string& text) {
    qelmar::test::write_file(path, text);
    ::chmod(path.c_str(), 0755);
  }
};

TEST_F(InstallTasksTest, APhotoshopPluginGoesThroughTheSystemInstaller) {
  const auto plugins = make_photoshop_2025();
  FakeInstallerTools tools(home_ / "bin");
  // The fakes come first so that they win over the system's own tools. The rest of PATH has to
  // stay, since the scripts themselves call tar, cat, mkdir and sleep.
  qelmar::test::ScopedEnv path("PATH", (home_ / "bin").string() + ":" + std::getenv("PATH"));

  auto rows = demo_rows();
  ASSERT_EQ(rows.size(), 4u);
  const auto& plugin = rows[0];  // resolved from its manifest
  ASSERT_TRUE(plugin["latest_release"].is_object());
  // Size and version are those of the release read from the manifest, which is why the task id
  // below ends in 1.9.50.
  const std::uint64_t size = plugin["latest_release"]["size_bytes"];
  auto events = install(plugin, "tolvik@1.9.50");
  // This kind reports waiting_for_installer where the others report installing, because the system
  // installer does the copying.
  expect_successful_sequence(events, "tolvik@1.9.50", "1.9.50", size, "waiting_for_installer",
                             plugins, plugins / "Qelmar");
  EXPECT_TRUE(fs::is_regular_file(plugins / "Qelmar" / "manifest.json"));
  EXPECT_TRUE(fs::is_regular_file(app_data() / "downloads" / "tolvik-1.9.50.zip"));
  expect_recorded("tolvik@1.9.50", "tolvik", size, "plugin", plugins / "Qelmar");

  uninstall("tolvik");
  EXPECT_FALSE(fs::exists(plugins / "Qelmar"));
}

TEST_F(InstallTasksTest, AFailedVerificationEndsTheTaskWithTheDisplayText) {
  auto item = material_item();
  // The value has the length of a SHA-256 digest, so the item is accepted and the task starts; the
  // mismatch shows only once the package has been fetched.
  item["sha256"] = std::string(64, '0');
  auto events = install(item, "qelmar-wood-textures@1.0.0");
  ASSERT_GE(events.size(), 2u);
  const auto& last = events.back();
  EXPECT_EQ(last["status"], "failed");
  // The failed event reports zero bytes, although the package had to be downloaded before its
  // digest could be compared.
  EXPECT_EQ(last["downloaded_bytes"], 0u);
  EXPECT_TRUE(last["target_path"].is_null());
  EXPECT_TRUE(last["error"].get<std::string>().starts_with("verification failed: "))
      << last["error"];
  // Verification comes before the install step, so a package that fails it must not reach the
  // asset folder.
  for (const auto& e : events) EXPECT_NE(e["status"], "installing");

  // The failed task keeps its row, with the same error text as the event, while no installed
  // record is made.
  auto state = workspace();
  EXPECT_EQ(state["installed"], ordered_json::array());
  ASSERT_EQ(state["downloads"].size(), 1u);
  EXPECT_EQ(state["downloads"][0]["status"], "failed");
  EXPECT_EQ(state["downloads"][0]["error"], last["error"]);
}

// Several of these items break more than one rule at once. The expected text then shows which
// check answers first, so moving a check in start_install can fail a case here even if every rule
// is still applied.
TEST_F(InstallTasksTest, RefusalsComeInTheirOrderAndStartNothing) {
  auto rows = demo_rows();
  ASSERT_EQ(rows.size(), 4u);
  auto unresolved = rows[0];
  unresolved["latest_release"] = nullptr;
  // Breaks two rules, the host and the external delivery; the host must answer.
  auto max_external = rows[3];
  max_external["delivery"] = "external";
  // The 3ds Max refusal covers plugins only, so this asset gets past it despite its host. It is
  // external and also names a manifest, and has to be refused as external before that address is
  // requested.
  auto max_asset = material_item();
  max_asset["host"] = "3dsmax";
  max_asset["delivery"] = "external";
  max_asset["latest_manifest_url"] = "http://not-looked-at";
  auto no_checksum = rows[0];
  no_checksum["latest_release"].erase("sha256");
  auto empty_size = material_item();
  empty_size["size_bytes"] = 0;
  // The version becomes part of the download's file name, here
  // "qelmar-wood-textures-../../outside.zip", whose slashes would lead out of the folder.
  auto sneaky_version = material_item();
  sneaky_version["version"] = "../../outside";

  struct Case {
    std::string name;
    json item;
    std::string error;
  };
  // The last rows rely on the state of the home: neither make_sketchup_2024 nor
  // make_photoshop_2025 was called, so otherwise valid items find no program to go into.
  const Case cases[] = {
      {"3ds Max plugin, even external", max_external, "3ds Max 插件仅支持 Windows，macOS 无法安装"},
      {"external before its manifest", max_asset, "该资源使用外部网盘链接，请点击“打开网盘”"},
      {"release not read yet", unresolved, "最新版本源尚未同步，请先重新检测"},
      {"release without checksum", no_checksum,
       "verification failed: latest release for 'tolvik' does not provide SHA-256"},
      {"invalid item", empty_size,
       "invalid catalog: item 'qelmar-wood-textures' has an empty package size"},
      {"demo placeholder", rows[1], "当前为内置演示目录，尚未配置可下载包"},
      {"no SketchUp", rows[2], "not found: no SketchUp installation compatible with 2021+"},
      {"no Photoshop", rows[0], "not found: no Photoshop installation compatible with 2025+"},
      {"version leading out of the downloads folder", sneaky_version,
       "安装包文件名无效：invalid identifier: qelmar-wood-textures-../../outside.zip"},
  };
  for (const auto& c : cases) {
    auto result = invoke("start_install", {{"item", c.item}});
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
  // A refusal leaves no trace: no event, and not even the database file, so it has to come before
  // the task row is written. The bootstrap call above does not create that file either.
  EXPECT_TRUE(emitter_->all().empty());
  EXPECT_FALSE(fs::exists(app_data() / "state.sqlite"));
}

// The page's install refuses what the administrator blocks, in the words the command line uses,
// before any other check; an item the policy does not list installs as before.
TEST_F(InstallTasksTest, AnItemThePolicyBlocksIsRefusedFirst) {
  const fs::path policy =
      home_.write("policy.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>BlockedItems</key><array><string>qelmar-wood-textures</string>"
                  "<string>tolvik</string></array></dict></plist>\n");
  // The policy stays in force to the end of the test, so the install of the unlisted item further
  // down runs under it too.
  qelmar::test::ScopedEnv policy_file("QELMAR_MANAGED_POLICY_FILE", policy.string());
  auto rows = demo_rows();
  ASSERT_EQ(rows.size(), 4u);
  auto unresolved = rows[0];  // refused for its release too, but the block comes first
  unresolved["latest_release"] = nullptr;
  // The row is an ordered_json and is converted so that both pairs have the same type, which the
  // braced list needs.
  for (const auto& [item, id] : {std::pair{material_item(), "qelmar-wood-textures"},
                                 std::pair{json(unresolved), "tolvik"}}) {
    auto result = invoke("start_install", {{"item", item}});
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error(), std::string(id) + "：已被管理员禁止");
  }
  EXPECT_TRUE(emitter_->all().empty());
  EXPECT_FALSE(fs::exists(app_data() / "state.sqlite"));

  // The same package under another id and install name. Everything else is unchanged, so the
  // install shows that the policy goes by the item and not by its download.
  auto other = material_item();
  other["id"] = "qelmar-stone-textures";
  other["install_name"] = "qelmar-stone-textures";
  auto events = install(other, "qelmar-stone-textures@1.0.0");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "completed");
}

TEST_F(InstallTasksTest, AnAssetFolderThatCannotBeWrittenIsRefusedBeforeAnyThread) {
  // Nobody, not even root, may create folders at the top of sysfs.
  CommandContext unwritable(
      emitter_, [] { return std::optional<fs::path>("/sys/qelmar-test"); }, &tasks_);
  // Dispatched directly because invoke passes the fixture's own context. The emitter and the task
  // runner are still the shared ones, so an event from a task started by mistake would be seen
  // below.
  auto result = dispatcher_.dispatch("start_install", {{"item", material_item()}}, unwritable);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "没有权限写入安装目标目录：/sys/qelmar-test/assets。Photoshop 插件会通过 macOS "
            "系统安装器申请权限，请重新开始安装并在系统安装器中输入 Mac 密码。");
  EXPECT_TRUE(emitter_->all().empty());
}

TEST(UserFacingErrorTest, AFullDiskReadsAsNotEnoughSpaceWithTheSizes) {
  const auto full = std::make_error_code(std::errc::no_space_on_device);
  // The English beginning of the message is replaced by the Chinese one, not put behind it, and
  // the sizes and the path are kept word for word.
  EXPECT_EQ(user_facing_error(
                CoreError::io(full,
                              "not enough disk space: 66.0 MiB (69214208 bytes) needed, 3.9 MiB "
                              "(4128768 bytes) free at /a/b")),
            "磁盘空间不足：66.0 MiB (69214208 bytes) needed, 3.9 MiB (4128768 bytes) free at /a/b");
  // A write that found the disk full names its entry and path.
  EXPECT_EQ(user_facing_error(CoreError::io(
                full,
                "cannot write the file for archive entry 'a.png' at /a/b/a.png: No space "
                "left on device")),
            "磁盘空间不足：cannot write the file for archive entry 'a.png' at /a/b/a.png: No "
            "space left on device");
  // Another error code gets no disk-space prefix, and with no message given the text is the
  // system's own.
  EXPECT_EQ(user_facing_error(CoreError::io(std::make_error_code(std::errc::io_error))),
            "Input/output error");
}

TEST_F(InstallTasksTest, ASecondTaskWithARunningTaskIdIsRefused) {
  make_photoshop_2025();
  // Until this file exists the fake open keeps looping, so the first task is sure to be still
  // running when the second one is requested.
  const auto release = home_ / "release-installer";
  FakeInstallerTools tools(home_ / "bin", release.string());
  qelmar::test::ScopedEnv path("PATH", (home_ / "bin").string() + ":" + std::getenv("PATH"));
  auto rows = demo_rows();
  ASSERT_EQ(rows.size(), 4u);

  auto first = invoke("start_install", {{"item", rows[0]}});
  ASSERT_TRUE(first) << first.error();
  auto second = invoke("start_install", {{"item", rows[0]}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), texts::kTaskAlreadyRunning);
  // The refused request must not have ended or replaced the first task, which has the same id.
  EXPECT_TRUE(tasks_.running("tolvik@1.9.50"));

  // Lets the fake open go on. This has to come before the wait, which would otherwise run into its
  // timeout.
  qelmar::test::write_file(release, "");
  auto events = emitter_->wait_for_end("tolvik@1.9.50");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "completed");
  EXPECT_FALSE(tasks_.running("tolvik@1.9.50"));
  // Once ended, the same task may run again.
  auto again = invoke("uninstall_item", {{"itemId", "tolvik"}});
  ASSERT_TRUE(again) << again.error();
}

TEST_F(InstallTasksTest, UninstallingWhatIsNotInstalledSaysNotFound) {
  auto result = invoke("uninstall_item", {{"itemId", "nothing-here"}});
  ASSERT_FALSE(result);
  // The id asked for is repeated in the message.
  EXPECT_EQ(result.error(), "not found: installed item: nothing-here");
}

}  // namespace
}  // namespace qelmar::desktop::test
