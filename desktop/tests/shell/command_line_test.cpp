// The same install flows through `qelmar invoke` in a child process with its own HOME.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/manager/task_lock.hpp"
#include "core/state/state_store.hpp"
#include "desktop/tests/shell/shell_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar::desktop::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The two streams are kept apart because they mean different things: standard output has one JSON
// value per line, while a refused command explains itself as plain text on standard error.
struct ProcessRun {
  int exit_code = -1;
  std::vector<std::string> lines;  // standard output
  std::string errors;              // standard error
};

// Each invoke is a new process, so whatever one command knows of an earlier one it has read from
// the files under home_.
class CommandLineTest : public ::testing::Test {
 protected:
  ProcessRun invoke(const std::string& command, const json& args,
                    const std::string& path_prefix = "") {
    std::vector<std::string> set{"HOME=" + home_.path().string()};
    // The prefix goes first so that the fake tools are found before real ones of the same name.
    // The rest of PATH has to stay, as the fake scripts call tar, cat and mkdir.
    if (!path_prefix.empty()) set.push_back("PATH=" + path_prefix + ":" + std::getenv("PATH"));
    const auto child = qelmar::test::run_child({QELMAR_EXE, "invoke", command, args.dump()},
                                               qelmar::test::child_environment(set));
    return {.exit_code = child.exit_code, .lines = child.lines(), .errors = child.err};
  }

  // Installs through the command line and checks the lines it printed.
  void install_and_uninstall(const json& item, const std::string& install_status,
                             const fs::path& installed, const std::string& path_prefix = "") {
    const std::string id = item["id"];
    auto run = invoke("start_install", {{"item", item}}, path_prefix);
    // A failed ASSERT leaves only this helper; the calling test still runs the checks after it.
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    // One line for the task id and at least one for each of the four statuses.
    ASSERT_GE(run.lines.size(), 5u);
    EXPECT_EQ(json::parse(run.lines[0]), id + "@1.0.0");
    std::vector<std::string> statuses;
    for (std::size_t i = 1; i < run.lines.size(); ++i) {
      auto event = json::parse(run.lines[i]);
      EXPECT_EQ(event["task_id"], id + "@1.0.0");
      // Progress events repeat a status as often as the size of the package demands, so runs are
      // folded: queued, downloading, downloading, installing, completed gives four entries.
      if (statuses.empty() || statuses.back() != event["status"])
        statuses.push_back(event["status"]);
    }
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"queued", "downloading", install_status, "completed"}));
    EXPECT_EQ(json::parse(run.lines.back())["target_path"], installed.string());
    EXPECT_TRUE(fs::exists(installed));

    // Asked in a new process, so the record must have reached the disk. The count of one below
    // needs a HOME where nothing else is installed.
    auto state = invoke("workspace_state", json::object());
    ASSERT_EQ(state.exit_code, 0) << state.errors;
    ASSERT_EQ(state.lines.size(), 1u);
    auto parsed = json::parse(state.lines[0]);
    ASSERT_EQ(parsed["installed"].size(), 1u);
    EXPECT_EQ(parsed["installed"][0]["item_id"], id);

    auto removed = invoke("uninstall_item", {{"itemId", id}});
    ASSERT_EQ(removed.exit_code, 0) << removed.errors;
    // Uninstalling prints the state that is left, so no further query is needed.
    EXPECT_EQ(json::parse(removed.lines.at(0))["installed"], json::array());
  }

  // Has to name the folder that the child works out from HOME, since the tests look into its files
  // directly.
  fs::path app_data() const { return home_ / ".local/share/com.varnel"; }

  qelmar::test::TempDir home_;
};

TEST_F(CommandLineTest, AMaterialPackInstallsAndUninstalls) {
  auto item = demo_file_item("wood", "asset", "zip_asset", "photoshop",
                             "/download/varnel/materials/qelmar-wood-textures-1.0.0.zip", "wood");
  // An asset goes into a folder of its own, named by the last argument above.
  install_and_uninstall(item, "installing", app_data() / "assets" / "wood");
  EXPECT_FALSE(fs::exists(app_data() / "assets" / "wood"));
}

TEST_F(CommandLineTest, ASketchUpExtensionInstallsIntoTheFakeSketchUp) {
  // The year in these folder names links the application to its Plugins folder. That folder is not
  // made here, so the install has to create it.
  home_.write("Applications/SketchUp 2022/SketchUp.app/Contents/MacOS/SketchUp", "");
  const auto plugins = home_ / "Library/Application Support/SketchUp 2022/SketchUp/Plugins";
  auto item = demo_file_item("su-ext", "plugin", "rbz_plugin", "sketchup",
                             "/download/su/Qelmar全景导出器_V1.0.rbz", "su_halvex");
  // The reported target is the shared Plugins folder itself and not a folder of the extension, so
  // after uninstalling the test looks for the extension's own .rb file.
  install_and_uninstall(item, "installing", plugins);
  EXPECT_FALSE(fs::exists(plugins / "su_halvex.rb"));
}

TEST_F(CommandLineTest, APhotoshopPluginInstallsThroughTheFakeInstaller) {
  home_.write(
      "Applications/Adobe Photoshop 2026/Adobe Photoshop 2026.app/Contents/MacOS/"
      "Adobe Photoshop 2026",
      "");
  const auto plugins = home_ / "Applications/Adobe Photoshop 2026/Plug-ins";
  // Unlike the SketchUp test, this one creates the plug-in folder before the install.
  fs::create_directories(plugins);
  const auto bin = home_ / "bin";
  // Packs the --root folder into a tar file at the last plain argument and notes the install
  // location in a file beside it. Options with unused values are skipped in pairs, or their values
  // would be taken for the output path.
  home_.write(bin / "pkgbuild", R"(#!/bin/sh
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
  // Plays the installer: it unpacks the package, its fourth argument, at the location noted by the
  // fake pkgbuild. Both scripts need the execute bit set below to be started through PATH.
  home_.write(bin / "open", R"(#!/bin/sh
location=$(cat "$4.location") && mkdir -p "$location" && tar -C "$location" -xf "$4"
)");
  ::chmod((bin / "pkgbuild").c_str(), 0755);
  ::chmod((bin / "open").c_str(), 0755);
  auto item = demo_file_item("ps-plugin", "plugin", "zip_directory", "photoshop",
                             "/download/tolvik/Qelmar-macOS-1.9.50.zip", "Qelmar");
  // A Photoshop plugin is handed to the system installer, hence the different status between
  // downloading and completed.
  install_and_uninstall(item, "waiting_for_installer", plugins / "Qelmar", bin.string());
}

TEST_F(CommandLineTest, RefusalsAndFailuresExitWithOne) {
  auto external =
      demo_file_item("link", "asset", "zip_asset", "photoshop",
                     "/download/varnel/materials/qelmar-wood-textures-1.0.0.zip", "link");
  external["delivery"] = "external";
  external["external_url"] = "https://pan.example.com/s/x";
  auto refused = invoke("start_install", {{"item", external}});
  EXPECT_EQ(refused.exit_code, 1);
  // Refused before a task exists, so not even a task id is printed.
  EXPECT_TRUE(refused.lines.empty());
  EXPECT_EQ(refused.errors, "该资源使用外部网盘链接，请点击“打开网盘”\n");

  auto broken = demo_file_item("wood", "asset", "zip_asset", "photoshop",
                               "/download/varnel/materials/qelmar-wood-textures-1.0.0.zip", "wood");
  // One byte more than the package really has. The mismatch shows up once the task is running, so
  // this failure arrives as an event on standard output, with the same exit code as a refusal.
  broken["size_bytes"] = broken["size_bytes"].get<std::uint64_t>() + 1;
  auto failed = invoke("start_install", {{"item", broken}});
  EXPECT_EQ(failed.exit_code, 1);
  ASSERT_FALSE(failed.lines.empty());
  EXPECT_EQ(json::parse(failed.lines.back())["status"], "failed");
}

// Each command line starts by recovering from interrupted work; a task that another process is
// running keeps its row and staging folder, and a second start of it is refused.
TEST_F(CommandLineTest, InterruptedWorkIsRecoveredAndLiveTasksAreLeftAlone) {
  auto item = demo_file_item("wood", "asset", "zip_asset", "photoshop",
                             "/download/varnel/materials/qelmar-wood-textures-1.0.0.zip", "wood");
  const fs::path staging = app_data() / "assets" / ".varnel-staging-wood-12345";
  home_.write(staging / "payload" / "half.png", "half");
  {
    // The block closes the store before the next command opens the same database from its own
    // process.
    auto store = StateStore::open(app_data() / "state.sqlite");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->record_download_task({"wood@1.0.0", "wood", "installing", 5, 5, {}, 1}));
  }
  // Asking for the rows is itself a command line and so runs the recovery first. The same call
  // therefore checks both that a live task is spared and that a dead one is cleaned up.
  auto rows = [&] {
    return json::parse(invoke("workspace_state", json::object()).lines.at(0))["downloads"];
  };
  {
    // Another process runs the task.
    auto live = TaskLock::try_acquire(app_data() / "downloads", "wood@1.0.0");
    // The first test is for an error while locking, the second for a lock that somebody else
    // holds. The lock lasts until the end of this block.
    ASSERT_TRUE(live && *live);
    auto second = invoke("start_install", {{"item", item}});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.errors, "该插件的这个版本正在安装中，请等待当前安装任务结束后再试\n");
    EXPECT_EQ(rows()[0]["status"], "installing");
    EXPECT_TRUE(fs::exists(staging));
  }
  // Its process is gone now.
  auto ended = rows();
  // Nothing but the release of the lock has changed since the last look, so the lock is what tells
  // a live task from an interrupted one.
  EXPECT_EQ(ended[0]["status"], "failed");
  EXPECT_EQ(ended[0]["error"], "安装被中断");
  EXPECT_FALSE(fs::exists(staging));

  // Two items, one install name: the second is refused before anything is downloaded.
  ASSERT_EQ(invoke("start_install", {{"item", item}}).exit_code, 0);
  auto other = item;
  // Only the id changes; the install name stays wood, so both items would end up in the same
  // folder.
  other["id"] = "wood-copy";
  auto clash = invoke("start_install", {{"item", other}});
  EXPECT_EQ(clash.exit_code, 1);
  EXPECT_EQ(clash.errors, "安装位置已被已安装的“wood”占用：" +
                              (app_data() / "assets" / "wood").string() +
                              "。请先卸载“wood”再安装\n");
  // Packages are kept as id-version.zip, so this is the name the second item's download would have
  // had.
  EXPECT_FALSE(fs::exists(app_data() / "downloads" / "wood-copy-1.0.0.zip"));

  // A record edited to name a folder elsewhere is not followed.
  home_.write("precious/file.txt", "keep");
  {
    auto store = StateStore::open(app_data() / "state.sqlite");
    ASSERT_TRUE(store);
    // Points the record of the installed wood at a folder outside the program's own. Uninstalling
    // deletes the recorded paths, so it must check them first.
    ASSERT_TRUE(
        store->connection().execute_batch("UPDATE installed_items SET installed_paths = '[\"" +
                                          (home_ / "precious").string() + "\"]'"));
  }
  auto refused = invoke("uninstall_item", {{"itemId", "wood"}});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.errors, "已拒绝卸载：记录中的路径不在本程序的安装目录内：" +
                                (home_ / "precious").string() + "\n");
  EXPECT_EQ(qelmar::test::read_file(home_ / "precious" / "file.txt"), "keep");
}

// Ctrl-C while `qelmar invoke start_install` downloads: the task is cancelled, its "cancelled"
// event is the last line printed, the exit code is 130, and the partial download stays.
TEST_F(CommandLineTest, SigintDuringADownloadCancelsTheTaskAndExitsWith130) {
  // A large local package. The command line prints one line per 64 KiB block into a pipe that
  // the test reads only up to the first block, so the download cannot end before the signal.
  const auto source = home_ / "big.zip";
  std::ofstream(source).close();
  // Extends the empty file to 100,663,296 bytes that read as zeros, without the test writing them.
  // At 64 KiB a block that makes 1536 progress lines.
  fs::resize_file(source, 96u << 20);
  const json item{{"id", "big"},
                  {"name", "big"},
                  {"kind", "asset"},
                  {"format", "zip_asset"},
                  {"host", "photoshop"},
                  {"version", "1.0.0"},
                  {"download_url", "file://" + source.string()},
                  {"sha256", std::string(64, '0')},
                  {"size_bytes", 96u << 20},
                  {"install_name", "big"}};
  // Started directly and not through invoke, which returns only after the child has ended, too
  // late to send a signal.
  qelmar::test::Child child({QELMAR_EXE, "invoke", "start_install", json{{"item", item}}.dump()},
                            qelmar::test::child_environment({"HOME=" + home_.path().string()}));
  ASSERT_TRUE(child.started());
  bool signalled = false;
  for (std::string line; child.read_line(line);) {
    auto event = json::parse(line);
    // The first line is the task id, a JSON string, and looking up a key in it would throw; hence
    // is_object comes first. Waiting for a count above zero makes sure that there is a partial
    // file to keep.
    if (event.is_object() && event["status"] == "downloading" && event["downloaded_bytes"] > 0) {
      child.kill(SIGINT);
      signalled = true;
      break;
    }
  }
  // Reads the remaining output, without which the child could stay blocked on a full pipe. The
  // result also contains the lines already read above, so lines[0] is still the task id.
  const auto run = child.finish();
  const auto lines = run.lines();

  ASSERT_TRUE(signalled) << run.out << run.err;
  // Zero means that the process handled the signal and exited by itself. The code 130 follows the
  // shell convention of 128 plus the signal number, 2 for SIGINT.
  ASSERT_EQ(run.signal, 0) << "ended by signal " << run.signal;
  EXPECT_EQ(run.exit_code, 130) << run.err;
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(json::parse(lines[0]), "big@1.0.0");
  const auto last = json::parse(lines.back());
  EXPECT_EQ(last["status"], "cancelled");
  EXPECT_EQ(last["error"], "安装已取消");
  const auto partial = app_data() / "downloads" / "big-1.0.0.zip.part";
  ASSERT_TRUE(fs::exists(partial));
  EXPECT_GT(fs::file_size(partial), 0u);
  // Smaller than the package, so the signal did cut the download short.
  EXPECT_LT(fs::file_size(partial), 96u << 20);
  // The last event must count exactly the bytes on disk, so nothing may be written to the partial
  // file after that count is taken.
  EXPECT_EQ(last["downloaded_bytes"], fs::file_size(partial));
}

}  // namespace
}  // namespace qelmar::desktop::test
