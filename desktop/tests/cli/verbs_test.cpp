// Every verb of the command line in a child process with its own HOME, against a loopback HTTPS
// vendor server: tables and JSON, exit codes, the progress bar under a pseudo-terminal, Ctrl-C
// and the self-update check against a manifest signed with minisign.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/download/mirror_layout.hpp"
#include "core/download/sha256.hpp"
#include "core/state/state_store.hpp"
#include "core/trust/tests/trust_fixtures.hpp"
#include "core/update/tests/update_fixtures.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/tests/cli/driver_child.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

// POSIX leaves the declaration of environ to the program. posix_spawn gets it below so that the
// started host inherits this process's environment.
extern char** environ;

namespace qelmar::desktop::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using qelmar::test::Child;
using qelmar::test::ChildRun;

// An object keyed by the path on the server, with the sha256 and size of each sample package. The
// file is read anew on each call.
json samples() {
  return json::parse(qelmar::test::read_file(fs::path(QELMAR_DEMO_SAMPLES_DIR) / "packages.json"));
}

// Both a path on the server and a key of the samples' listing. kBig has no sample file: its
// package is built and served by serve_slow_big_package().
const std::string kWood = "/download/varnel/materials/qelmar-wood-textures-1.0.0.zip";
const std::string kBig = "/download/varnel/materials/big.zip";

// materials_ is the catalog's item list. A test edits it, calls serve_materials() to publish the
// change, and passes --refresh so that the next run fetches it. Runs share nothing but the server
// and the files under home_, which is their HOME.
class CliVerbsTest : public ::testing::Test {
 protected:
  CliVerbsTest() {
    // Held in a local because items() only refers to the object: called on a temporary in the loop
    // header, it would be left dangling before the first pass.
    const auto listing = samples();
    for (const auto& [path, info] : listing.items()) {
      // The path loses its leading slash before it is joined; an absolute right side would replace
      // the samples folder.
      server_.serve_bytes(path, qelmar::test::read_file(fs::path(QELMAR_DEMO_SAMPLES_DIR) / "site" /
                                                        path.substr(1)));
    }
    // json::array: a braced list of one json is a copy under clang, an array under GCC.
    materials_ = json::array({asset("wood", "木纹材质", "1.0.0", kWood, listing[kWood]["sha256"],
                                    listing[kWood]["size"])});
    serve_materials();
    // Status 204 means that no client update is on offer, the starting point for the app-update
    // test.
    server_.serve_status("/download/varnel/updates/latest.json", 204);
    bundle_ = home_ / "bundle" / "Qelmar管理器.app";
    write_bundle("old program");
  }

  // The installed bundle: Info.plist of this version and the program Contents/MacOS/qelmar.
  void write_bundle(const std::string& program) {
    home_.write(bundle_ / "Contents" / "Info.plist",
                qelmar::test::info_plist("com.varnel", "0.1.5", "qelmar"));
    home_.write(bundle_ / "Contents" / "MacOS" / "qelmar", program);
    // A newly written file lacks the execute permission that a bundle's program has.
    fs::permissions(bundle_ / "Contents" / "MacOS" / "qelmar", fs::perms::owner_all);
  }
  std::string installed_program() const {
    return qelmar::test::read_file(bundle_ / "Contents" / "MacOS" / "qelmar");
  }

  // The id doubles as install_name, so an installed item lies in the folder assets() / id. Size
  // and digest are taken as given, which lets a test publish values that do not match the package.
  json asset(std::string id, std::string name, std::string version, const std::string& path,
             std::string sha256, std::uint64_t size) const {
    return {{"id", id},
            {"name", name},
            {"kind", "asset"},
            {"format", "zip_asset"},
            {"host", "photoshop"},
            {"version", version},
            {"download_url", server_.url(path)},
            {"sha256", sha256},
            {"size_bytes", size},
            {"install_name", id}};
  }
  // Serves a snapshot of materials_: a later edit reaches the server only through another call.
  void serve_materials() {
    server_.serve_bytes("/download/varnel/materials.json",
                        json{{"schema_version", 1}, {"items", materials_}}.dump());
  }

  // Reads update_key_ and bundle_ on each call, so a test can change the key between two runs.
  std::vector<std::string> argv_for(const std::vector<std::string>& args) const {
    return driver_argv(driver_setup(server_, bundle_, update_key_), args);
  }
  std::vector<std::string> env_for() const {
    std::vector<std::string> set{"HOME=" + home_.path().string()};
    set.insert(set.end(), extra_env_.begin(), extra_env_.end());
    return qelmar::test::child_environment(set);
  }

  // Starts the command line with standard output and error on pipes.
  Child start(const std::vector<std::string>& args) const {
    return Child(argv_for(args), env_for());
  }
  ChildRun qelmar(const std::vector<std::string>& args) const {
    return qelmar::test::run_child(argv_for(args), env_for());
  }
  // Runs the command line with a pseudo-terminal as its standard output; everything it wrote.
  ChildRun qelmar_on_terminal(const std::vector<std::string>& args) const {
    return qelmar::test::run_child_on_terminal(argv_for(args), env_for(), 160);
  }

  // A stored zip of a few MiB, served in 64 KiB pieces with a pause between them.
  void serve_slow_big_package() {
    const auto zip = home_ / "big.zip";
    const std::string script =
        "import hashlib, os, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
        "    z.writestr('big/noise.bin', os.urandom(3 * 1024 * 1024))\n"
        "print(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())\n";
    home_.write("make_zip.py", script);
    const std::string command =
        "python3 '" + (home_ / "make_zip.py").string() + "' '" + zip.string() + "'";
    // The script prints the archive's digest, read here through the pipe.
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char digest[128] = {};
    ASSERT_NE(std::fgets(digest, sizeof digest, pipe), nullptr);
    ::pclose(pipe);
    // Shared by the handler and the content provider, which both run after this function has
    // returned and so cannot refer to a local.
    auto bytes = std::make_shared<std::string>(qelmar::test::read_file(zip));
    server_.handle(kBig, [bytes](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          bytes->size(), "application/octet-stream",
          [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The provider is called again with the new offset and the length still to send until
            // the whole body is out, so the last piece may be shorter than 65536 bytes.
            const std::size_t n = std::min<std::size_t>(length, 65536);
            sink.write(bytes->data() + offset, n);
            std::this_thread::sleep_for(25ms);
            return true;
          });
    });
    // The first 64 characters are the hex digest; fgets has also stored the newline after it. The
    // item lands at index 1, behind wood, and the signal test relies on that position.
    materials_.push_back(
        asset("big", "大素材包", "1.0.0", kBig, std::string(digest, 64), bytes->size()));
    serve_materials();
  }

  fs::path assets() const { return home_ / ".local/share/com.varnel/assets"; }

  qelmar::test::TempDir home_;
  qelmar::test::HttpsTestServer server_;
  json materials_;
  std::vector<std::string> extra_env_;  // added to the environment of every run
  fs::path bundle_;
  // Handed to the driver as its update key. The app-update test puts a real public key here before
  // it serves a manifest; the other tests have no update to verify.
  std::string update_key_ = "unused";
};

// A build that trusts a catalog key: a refused catalog is left out and the reason goes to
// standard error; the list itself still succeeds.
TEST_F(CliVerbsTest, ListSaysWhyASignedCatalogWasRefused) {
  const qelmar::test::TestSigningKey key;
  // Goes into the environment of each later run in this test. The fixture is built anew per test,
  // so the other tests run without a catalog key.
  extra_env_ = {"QELMAR_CLI_DRIVER_CATALOG_KEYS=" + key.public_key_line()};
  // With a trusted key set, a missing signature file counts as an invalid signature. The catalog
  // itself is still served, so wood's absence below comes from the refusal.
  server_.serve_status("/download/varnel/materials.json.minisig", 404);
  auto refused = qelmar({"list", "--refresh", "--json"});
  ASSERT_EQ(refused.exit_code, 0) << refused.err;
  EXPECT_NE(refused.err.find("目录签名无效\n"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out.find("\"wood\""), std::string::npos);

  // Kept in one string because the signature has to cover exactly the bytes that are served.
  const std::string body = json{{"schema_version", 1}, {"items", materials_}}.dump();
  server_.serve_bytes("/download/varnel/materials.json", body);
  // A valid signature whose signed expiry has passed, so the reason given has to be the date and
  // not the signature.
  server_.serve_bytes("/download/varnel/materials.json.minisig",
                      key.sign(body, qelmar::test::TestSigningKey::comment(
                                         "materials", 2, "2001-01-01T00:00:00Z")));
  auto expired = qelmar({"list", "--refresh", "--json"});
  EXPECT_NE(expired.err.find("目录已过期（2001-01-01T00:00:00Z）"), std::string::npos)
      << expired.err;

  // Body and version are those of the expired attempt and only the expiry differs, so acceptance
  // turns on that alone.
  server_.serve_bytes("/download/varnel/materials.json.minisig",
                      key.sign(body, qelmar::test::TestSigningKey::comment("materials", 2)));
  auto accepted = qelmar({"list", "--refresh", "--json"});
  ASSERT_EQ(accepted.exit_code, 0) << accepted.err;
  // The two refusal texts above both contain this word, so its absence shows that no such reason
  // was printed.
  EXPECT_EQ(accepted.err.find("目录"), std::string::npos) << accepted.err;
  EXPECT_NE(accepted.out.find("\"wood\""), std::string::npos);
  auto status = qelmar({"status"});
  EXPECT_NE(status.out.find("目录签名：已启用（1 个受信任的密钥）"), std::string::npos)
      << status.out;
}

TEST_F(CliVerbsTest, ListShowsTheCatalogAsATableAndAsJson) {
  auto table = qelmar({"list"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  auto lines = table.lines();
  // One header line and five items.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_TRUE(lines[0].starts_with("ID")) << lines[0];
  EXPECT_NE(table.out.find("tolvik"), std::string::npos);
  // Pins the column padding as well as the texts. The dash stands in the installed column of an
  // item that is not installed, and the last cell gives the reason it cannot be.
  EXPECT_NE(table.out.find("3ds Max 插件    1.0.0     -       仅支持 Windows"), std::string::npos)
      << table.out;
  // The served catalog's item comes after the other rows, which is also why the JSON check below
  // looks at index 4.
  EXPECT_NE(lines.back().find("wood"), std::string::npos);
  EXPECT_NE(lines.back().find("可安装"), std::string::npos);

  auto listed = qelmar({"list", "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  auto rows = json::parse(listed.out);
  ASSERT_EQ(rows.size(), 5u);
  // Compares the whole object, so an additional key would fail too. installed_version has to be
  // present as null, while release_notes has to be left out.
  EXPECT_EQ(rows[4], (json{{"id", "wood"},
                           {"name", "木纹材质"},
                           {"kind", "asset"},
                           {"host", "photoshop"},
                           {"catalog_version", "1.0.0"},
                           {"installed_version", nullptr},
                           {"state", "available"}}));
  auto installed = qelmar({"list", "--installed", "--json"});
  // No installed items still gives an empty array, so a script can loop over the answer without a
  // special case.
  EXPECT_EQ(json::parse(installed.out), json::array());
}

TEST_F(CliVerbsTest, ListShowsReleaseNotesWhereTheCatalogGivesThem) {
  materials_[0]["release_notes"] = "修复导出\n新增全景";
  serve_materials();
  auto listed = qelmar({"list", "--json", "--refresh"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  auto rows = json::parse(listed.out);
  EXPECT_EQ(rows.back()["release_notes"], "修复导出\n新增全景");
  // The key is absent, not null or empty, for an item without notes.
  EXPECT_FALSE(rows.front().contains("release_notes"));
  auto details = qelmar({"list", "--details"});
  ASSERT_EQ(details.exit_code, 0) << details.err;
  // The notes follow the table under a heading with the item's id and version, and keep their own
  // line breaks.
  EXPECT_TRUE(details.out.ends_with("\nwood  更新内容（v1.0.0）：\n修复导出\n新增全景\n"))
      << details.out;
}

TEST_F(CliVerbsTest, InstallWithoutATerminalPrintsOneLinePerStage) {
  auto run = qelmar({"install", "wood"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto target = (assets() / "wood").string();
  // The exact text rules out progress output: away from a terminal the download stage gets a
  // single line with the total size. The installing line names the assets folder, the final one
  // the item's own folder.
  EXPECT_EQ(run.out, "木纹材质  排队中\n木纹材质  正在下载  1 KB\n木纹材质  正在安装  " +
                         assets().string() + "\n木纹材质  已完成  " + target + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::exists(target));

  // Already at the catalog's version: nothing to do, unless forced.
  auto again = qelmar({"install", "wood"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "木纹材质  已安装 1.0.0\n");

  auto forced = qelmar({"install", "wood", "--force", "--json"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  auto lines = forced.lines();
  // The task id and at least four events.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "\"wood@1.0.0\"");
  // Starts at 1 because the first line is a bare JSON string, the task id, while the lines after
  // it are event objects.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(json::parse(lines[i])["task_id"], "wood@1.0.0");
  }
  EXPECT_EQ(json::parse(lines.back())["status"], "completed");

  auto listed = json::parse(qelmar({"list", "--installed", "--json"}).out);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["state"], "installed");

  auto status = qelmar({"status", "--json"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  auto state = json::parse(status.out);
  EXPECT_EQ(state["asset_dir"], assets().string());
  EXPECT_EQ(state["installed"][0]["item_id"], "wood");
  // The download row outlives the install. Its id is made of item and version, so the forced
  // install above ran under the same id as the first.
  EXPECT_EQ(state["downloads"][0]["task_id"], "wood@1.0.0");
  auto status_table = qelmar({"status"});
  EXPECT_NE(status_table.out.find("wood@1.0.0  已完成"), std::string::npos) << status_table.out;
  EXPECT_NE(status_table.out.find("目录签名：目录未签名\n"), std::string::npos) << status_table.out;
  // Zero keys is the JSON form of the "not signed" line in the table.
  EXPECT_EQ(state["catalog_keys"], 0);

  auto removed = qelmar({"uninstall", "wood"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out, "已卸载 wood\n");
  EXPECT_FALSE(fs::exists(target));
  auto not_installed = qelmar({"uninstall", "wood"});
  EXPECT_EQ(not_installed.exit_code, 1);
  EXPECT_EQ(not_installed.out, "");
  // Exactly one newline: the refusal is a single line on standard error.
  EXPECT_EQ(std::count(not_installed.err.begin(), not_installed.err.end(), '\n'), 1);
}

TEST_F(CliVerbsTest, FailuresExitOneAndTheOtherItemsStillRunUnlessFailFast) {
  // The failing item comes first, so wood's absence shows that the run stopped before reaching it.
  auto fail_fast = qelmar({"install", "nope", "wood", "--fail-fast"});
  EXPECT_EQ(fail_fast.exit_code, 1);
  EXPECT_EQ(fail_fast.err, "nope：目录中没有这个条目\n");
  EXPECT_FALSE(fs::exists(assets() / "wood"));

  // The same order without --fail-fast: wood gets installed and the exit code still reports the
  // refused item.
  auto refused = qelmar({"install", "3dsmax-panorama-exporter", "wood"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "3dsmax-panorama-exporter：3ds Max 插件仅支持 Windows，macOS 无法安装\n");
  EXPECT_TRUE(fs::exists(assets() / "wood"));

  // A package that fails verification: the task's error on standard error.
  materials_[0]["size_bytes"] = materials_[0]["size_bytes"].get<int>() + 1;
  materials_[0]["version"] = "1.0.1";
  serve_materials();
  auto failed = qelmar({"update", "wood", "--refresh"});
  EXPECT_EQ(failed.exit_code, 1);
  // The failed stage goes to standard output as the last line, and the reason goes to standard
  // error under the item's id.
  EXPECT_TRUE(failed.out.ends_with("木纹材质  失败\n")) << failed.out;
  EXPECT_TRUE(failed.err.starts_with("wood：")) << failed.err;
}

TEST_F(CliVerbsTest, UsageErrorsExitTwoAndHelpIsPerVerb) {
  // Three calls lack something the verb needs; the fourth gives --keep-backups a value that is not
  // a number.
  for (auto args : std::vector<std::vector<std::string>>{
           {"install"}, {"update"}, {"clean", "--keep-backups", "x"}, {"app-update"}}) {
    auto run = qelmar(args);
    EXPECT_EQ(run.exit_code, 2) << args[0];
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.err.empty());
  }
  auto help = qelmar({"install", "--help"});
  // Help that was asked for is a success and goes to standard output, unlike the usage errors
  // above.
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--fail-fast"), std::string::npos);
  EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
}

TEST_F(CliVerbsTest, UpdateInstallsTheNewerVersionOfInstalledItems) {
  ASSERT_EQ(qelmar({"install", "wood"}).exit_code, 0);
  auto nothing = qelmar({"update", "--all"});
  // Having nothing to update is a success, not a failure.
  EXPECT_EQ(nothing.exit_code, 0);
  EXPECT_EQ(nothing.out, "没有可更新的条目\n");

  // Only the version goes up. Address, digest and size stay, so the same package passes
  // verification as 1.1.0.
  materials_[0]["version"] = "1.1.0";
  serve_materials();
  auto listed = json::parse(qelmar({"list", "--json", "--refresh", "--available"}).out);
  // --available keeps just the item with an update waiting, while the full list has five rows.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["state"], "update_available");
  auto updated = qelmar({"update", "--all"});
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  // The last line counts updated, held, skipped for a running host, and failed items; here 1, 0, 0
  // and 0.
  EXPECT_TRUE(updated.out.ends_with("木纹材质  已完成  " + (assets() / "wood").string() +
                                    "\n已更新 1，已锁定 0，宿主运行中跳过 0，失败 0\n"))
      << updated.out;
  auto state = json::parse(qelmar({"status", "--json"}).out);
  EXPECT_EQ(state["installed"][0]["version"], "1.1.0");

  // Asked of the command table linked into the test. The checks above have run by now, so a build
  // without the command still tests the update.
  if (!make_command_dispatcher().contains("restore_previous")) {
    GTEST_SKIP() << "restore_previous is not in this build's command table";
  }
  auto restored = qelmar({"restore", "wood"});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(restored.out, "已恢复到上一版本\n");
  // The restore undoes the update from 1.0.0 to 1.1.0, and the installed record has to follow the
  // files.
  EXPECT_EQ(json::parse(qelmar({"status", "--json"}).out)["installed"][0]["version"], "1.0.0");
}

TEST_F(CliVerbsTest, CleanRemovesDownloads) {
  if (!make_command_dispatcher().contains("cleanup_storage")) {
    GTEST_SKIP() << "cleanup_storage is not in this build's command table";
  }
  ASSERT_EQ(qelmar({"install", "wood"}).exit_code, 0);
  auto cleaned = qelmar({"clean", "--json"});
  ASSERT_EQ(cleaned.exit_code, 0) << cleaned.err;
  // The install left its package in the downloads folder, so there is at least one file to remove.
  EXPECT_GT(json::parse(cleaned.out)["removed_files"].get<int>(), 0);
  // The downloads are already gone, yet a second clean still succeeds and reports what it freed.
  auto again = qelmar({"clean", "--keep-backups", "0"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with("已释放 ")) << again.out;
}

TEST_F(CliVerbsTest, OnATerminalTheBarRedrawsOneLineAndEndsWithANewline) {
  serve_slow_big_package();
  auto run = qelmar_on_terminal({"install", "big"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  // The whole install is one terminal line: redrawn with carriage returns, ended once.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  EXPECT_TRUE(run.out.ends_with("\r\n")) << run.out;  // the terminal turns \n into \r\n
  // One carriage return belongs to the final line ending, so four mean at least three redraws.
  EXPECT_GE(std::count(run.out.begin(), run.out.end(), '\r'), 4);
  EXPECT_NE(run.out.find("大素材包  正在下载  [#"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("% "), std::string::npos);
  // The total matches the 3 MiB payload; the zip's few extra bytes vanish in the rounding.
  EXPECT_NE(run.out.find(" / 3.0 MB"), std::string::npos);
  EXPECT_NE(run.out.find("/s · 剩余 "), std::string::npos) << run.out;
  // The final text is shorter than the bar it overwrites. The escape sequence ESC [ K clears the
  // rest of the line, without which the bar's tail would stay on screen.
  EXPECT_NE(run.out.find("\r大素材包  已完成  " + (assets() / "big").string() + "\x1b[K\r\n"),
            std::string::npos);
}

// Ctrl-C, SIGTERM and SIGHUP (the terminal closed) each cancel the running install: the
// "cancelled" event is the last line, the task row says so, and the exit code is 130.
TEST_F(CliVerbsTest, InterruptSignalsCancelTheRunningInstallAndExit130) {
  serve_slow_big_package();
  // Three signals by two ways of starting the install make six runs, all in one HOME. Each run has
  // to leave things so that the next can start the same task again.
  for (const auto& [signal, name] : std::vector<std::pair<int, std::string>>{
           {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
    // The second form sends the item as JSON straight to the start_install command; materials_[1]
    // is the big package.
    for (const auto& verb : {std::vector<std::string>{"install", "big", "--json"},
                             std::vector<std::string>{"invoke", "start_install",
                                                      json{{"item", materials_[1]}}.dump()}}) {
      SCOPED_TRACE(name + " to " + verb[0]);
      Child child = start(verb);
      ASSERT_TRUE(child.started());
      // Wait for the first download event, then send the signal.
      ASSERT_TRUE(child.read_until("\"downloading\"")) << child.out();
      child.kill(signal);
      auto run = child.finish();
      // 130 is 128 + SIGINT by shell convention, and it is expected for SIGTERM and SIGHUP too.
      EXPECT_EQ(run.exit_code, 130) << run.err;
      auto lines = run.lines();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(json::parse(lines.back())["status"], "cancelled") << run.out;
      EXPECT_FALSE(fs::exists(assets() / "big"));
      auto rows = json::parse(qelmar({"status", "--json"}).out)["downloads"];
      // The runs share one task id, so a repeated install takes over the row and the count stays
      // at one after the sixth run.
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0]["status"], "cancelled");
      EXPECT_EQ(rows[0]["error"], "安装已取消");
    }
  }
}

// A process killed once its install has begun leaves a row that the next start ends as
// interrupted, unless the install was recorded: the row and the installed record agree.
TEST_F(CliVerbsTest, AKillAfterTheInstallingEventIsRecoveredAsInterrupted) {
  // Where the kill lands relative to the recording of the install differs from run to run. Three
  // rounds give both outcomes a chance, and the checks accept either. Each round starts with an
  // uninstall whose result does not matter, since the round before may have left wood installed or
  // not.
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    (void)qelmar({"uninstall", "wood"});
    Child child = start({"install", "wood", "--force", "--json"});
    ASSERT_TRUE(child.started());
    // The event marks the point from which a kill can leave the install half done.
    ASSERT_TRUE(child.read_until("\"installing\"")) << child.out();
    child.kill(SIGKILL);
    // A process ended by a signal is reported as 128 plus its number, here 137.
    EXPECT_EQ(child.finish().exit_code, 128 + SIGKILL);

    // This is the next start: it settles the interrupted row before it prints the state.
    auto status = qelmar({"status", "--json"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    const auto state = json::parse(status.out);
    ASSERT_EQ(state["downloads"].size(), 1u) << status.out;
    const auto& task = state["downloads"][0];
    // The installed record decides what the row must say: without one the task has failed as
    // interrupted, with one it has completed.
    if (state["installed"].empty()) {
      EXPECT_EQ(task["status"], "failed") << status.out;
      EXPECT_EQ(task["error"], "安装被中断") << status.out;
    } else {
      EXPECT_EQ(task["status"], "completed") << status.out;
    }
  }
}

// A journal row that cannot be read is reported by the first start that meets it, and only then.
TEST_F(CliVerbsTest, AnUnreadableJournalRowIsReportedOnce) {
  {
    // Opens the store in the place where the command line keeps it, before any run. The block
    // closes it again before the child opens the same file.
    auto store = StateStore::open(home_ / ".local/share/com.varnel/state.sqlite");
    ASSERT_TRUE(store);
    // '{}' and 'x' hold nothing that could be resumed or rolled back, so the row has to be put
    // aside.
    ASSERT_TRUE(store->connection().execute_batch(
        "INSERT INTO activation_journal VALUES ('p@2', 'p', '2', '{}', 'x')"));
  }
  auto first = qelmar({"status", "--json"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(std::count(first.err.begin(), first.err.end(), '\n'), 1) << first.err;
  EXPECT_TRUE(
      first.err.starts_with("qelmar: 已搁置一条无法处理的中断记录：activation_journal row "))
      << first.err;
  auto second = qelmar({"status", "--json"});
  // Complete silence: the first run has dealt with the row for good.
  EXPECT_EQ(second.err, "");
}

// A reader that leaves after the first line (`install big --json | head -1`) does not end the
// install: the rest of the output is dropped and the install completes.
TEST_F(CliVerbsTest, AClosedOutputPipeDoesNotStopTheInstall) {
  serve_slow_big_package();
  Child child = start({"install", "big", "--json"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.read_until("\n")) << child.out();
  // From here on the child writes to a pipe without a reader. By default that raises SIGPIPE,
  // which would end the process in the middle of the install.
  child.close_out();
  const std::string out = child.out();
  // The pipe is read in blocks, so more than the first line may have arrived; the text is cut at
  // the first newline.
  EXPECT_EQ(out.substr(0, out.find('\n')), "\"big@1.0.0\"");
  auto run = child.finish();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The lost output is not reported as an error either.
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::exists(assets() / "big" / "noise.bin"));
  auto rows = json::parse(qelmar({"status", "--json"}).out)["downloads"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "completed");
}

// Small contracts of the command line: usage errors exit 2 with nothing on standard output, a
// JSON request always answers JSON, a destructive command refuses arguments it does not know,
// and refusals read in the words the page uses.
TEST_F(CliVerbsTest, CommandLineContracts) {
  // Gives the update cases an item that is up to date, and the refused cleanup a package it could
  // have deleted.
  ASSERT_EQ(qelmar({"install", "wood"}).exit_code, 0);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // exactly, when `err` is given; else a part of it
    std::string err;  // exactly; "*" for any text
  };
  // An unknown flag is an error on either side of --version, so the version is not printed before
  // the whole line has been checked. An empty item name is a usage error even beside a valid one.
  // The JSON answers list all seven groups, empty or not, and in a fixed order.
  const std::vector<Case> cases = {
      {{"--version", "--bogus"}, 2, "", "*"},
      {{"--bogus", "--version"}, 2, "", "*"},
      {{"--version"}, 0, "0.1.5\n", ""},
      {{"install", ""}, 2, "", "*"},
      {{"install", "wood", ""}, 2, "", "*"},
      {{"update", ""}, 2, "", "*"},
      {{"uninstall", ""}, 2, "", "*"},
      {{"restore", ""}, 2, "", "*"},
      {{"update", "wood", "--json"},
       0,
       "{\"updated\":[],\"up_to_date\":[\"wood\"],\"failed\":[],\"skipped_host_running\":[],"
       "\"held\":[],\"blocked\":[],\"cooldown\":[]}\n",
       ""},
      {{"update", "--all", "--json"},
       0,
       "{\"updated\":[],\"up_to_date\":[\"wood\"],\"failed\":[],\"skipped_host_running\":[],"
       "\"held\":[],\"blocked\":[],\"cooldown\":[]}\n",
       ""},
      {{"update", "nope", "--json"},
       1,
       "{\"updated\":[],\"up_to_date\":[],\"failed\":[\"nope\"],\"skipped_host_running\":[],"
       "\"held\":[],\"blocked\":[],\"cooldown\":[]}\n",
       "nope：目录中没有这个条目\n"},
      {{"invoke", "cleanup_storage",
        R"({"keepBackups": 1, "removeDownloads": true, "dryRun": true})"},
       1,
       "",
       "invalid args `dryRun` for command `cleanup_storage`: unknown key `dryRun`\n"},
      {{"uninstall", "nope"}, 1, "", "nope：尚未安装\n"},
      {{"restore", "nope"}, 1, "", "nope：尚未安装\n"},
  };
  for (const auto& c : cases) {
    auto run = qelmar(c.args);
    std::string shown;
    // The quotes make empty arguments visible in a failure message.
    for (const auto& arg : c.args) shown += "'" + arg + "' ";
    EXPECT_EQ(run.exit_code, c.exit_code) << shown << run.err;
    EXPECT_EQ(run.out, c.out) << shown;
    // The usage errors are checked by their shape and not their wording: exactly two lines on
    // standard error.
    if (c.err == "*") {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << shown << run.err;
    } else {
      EXPECT_EQ(run.err, c.err) << shown;
    }
  }
  // The refused cleanup deleted nothing.
  EXPECT_TRUE(fs::exists(home_ / ".local/share/com.varnel/downloads/wood-1.0.0.zip"));
}

TEST_F(CliVerbsTest, AppUpdateCheckReadsTheSignedManifest) {
  auto none = qelmar({"app-update", "check"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "当前已经是最新版本\n");
  // The same answer through the raw command: null stands for no update.
  EXPECT_EQ(qelmar({"invoke", "plugin:updater|check"}).out, "null\n");
  EXPECT_EQ(qelmar({"invoke", "plugin:app|version"}).out, "\"0.1.5\"\n");

  qelmar::test::MinisignKey key;
  // Takes effect with the next run, since the arguments are built anew for each one.
  update_key_ = key.public_key();
  // A bundle with the same name as the installed one, a higher version and a different program
  // text to recognise it by.
  const std::string archive = qelmar::test::make_tar_gz(
      qelmar::test::app_entries("Qelmar管理器.app", "0.1.6", "new program"));
  server_.serve_bytes("/download/update.tar.gz", archive);
  // The signature is made over the archive's bytes and travels in the manifest, so the check below
  // can report the version from the manifest alone.
  server_.serve_bytes(
      "/download/varnel/updates/latest.json",
      json{
          {"version", "0.1.6"},
          {"notes", "修复了若干问题"},
          {"pub_date", "2026-12-01T00:00:00Z"},
          {"platforms",
           {{"darwin-aarch64",
             {{"url", server_.url("/download/update.tar.gz")}, {"signature", key.sign(archive)}}}}}}
          .dump());
  auto found = qelmar({"app-update", "check"});
  EXPECT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(found.out, "发现客户端新版本 v0.1.6\n修复了若干问题\n");
  auto handle = json::parse(qelmar({"app-update", "check", "--json"}).out);
  EXPECT_EQ(handle["version"], "0.1.6");
  EXPECT_EQ(handle["currentVersion"], "0.1.5");

  // The archive is pax with the bundle's name in UTF-8; the locale of the environment (which the
  // command line never takes up) cannot hold that name.
  auto installed = [&] {
    const qelmar::test::ScopedEnv c_locale("LC_ALL", "C");
    return qelmar({"app-update", "install"});
  }();
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(installed.out, "客户端已更新到 v0.1.6，重新打开后生效\n");
  EXPECT_EQ(installed_program(), "new program");

  // A signature by another key leaves the installed program as it was.
  qelmar::test::MinisignKey other;
  // The manifest still carries the first key's signature, so changing the trusted key is enough to
  // make it fail.
  update_key_ = other.public_key();
  // The successful install left the new program in place. Without this reset the last comparison
  // could not tell a refused update from an applied one.
  write_bundle("old program");
  auto refused = qelmar({"app-update", "install"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  EXPECT_EQ(installed_program(), "old program");

  // An error status must not read as "no update": unlike the 204 at the start it exits 1 and
  // prints nothing on standard output.
  server_.serve_status("/download/varnel/updates/latest.json", 500);
  auto broken = qelmar({"app-update", "check"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_EQ(broken.out, "");
}

TEST_F(CliVerbsTest, HostsShowsTheInstallationInstallsWouldUse) {
  // Empty files are enough, because an installation is found by its place under Applications.
  home_.write("Applications/SketchUp 2022/SketchUp.app/Contents/MacOS/SketchUp", "");
  home_.write("Applications/SketchUp 2020/SketchUp.app/Contents/MacOS/SketchUp", "");
  auto run = qelmar({"hosts", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto hosts = json::parse(run.out);
  // A host without an installation is present with an empty array.
  EXPECT_EQ(hosts["photoshop"], json::array());
  ASSERT_EQ(hosts["sketchup"].size(), 2u);
  for (const auto& installation : hosts["sketchup"]) {
    // Exactly the newer of the two years is marked, whatever order they are listed in.
    EXPECT_EQ(installation["selected"], installation["year"] == 2022) << installation.dump();
  }
  auto table = qelmar({"hosts"});
  EXPECT_NE(table.out.find("SketchUp  2022"), std::string::npos) << table.out;
}

// A SketchUp whose program (a copy of a small system program) the test starts and ends.
TEST_F(CliVerbsTest, ARunningHostIsProceededWithSkippedOrWaitedFor) {
  const fs::path macos =
      home_.path() / "Applications/SketchUp 2024 草图/SketchUp.app/Contents/MacOS";
  fs::create_directories(macos);
  // The copy gives the running process a program path inside the application bundle, which makes
  // it count as a running SketchUp.
  fs::copy_file("/bin/sleep", macos / "SketchUp");
  const std::string program = (macos / "SketchUp").string();
  // Long enough to keep the host running through the steps before stop_host(). A string of its
  // own, since argv needs writable characters.
  std::string seconds = "60";
  char* host_argv[] = {const_cast<char*>(program.c_str()), seconds.data(), nullptr};
  pid_t host = -1;
  // posix_spawn returns an error number instead of setting errno; zero is success.
  ASSERT_EQ(::posix_spawn(&host, program.c_str(), nullptr, nullptr, host_argv, environ), 0);
  // The wait reaps the child, which would otherwise linger as a zombie after the kill. Setting
  // host to -1 and testing it first matters: kill with -1 would signal every process the user may
  // signal.
  auto stop_host = [&host] {
    if (host <= 0) return;
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    host = -1;
  };
  const fs::path plugins =
      home_.path() / "Library/Application Support/SketchUp 2024/SketchUp/Plugins";
  const std::string id = "su-panorama-exporter";

  // A skipped item is not a failure: exit code 0, one line with the reason, and no file written.
  auto skipped = qelmar({"install", id, "--if-host-running=skip"});
  EXPECT_EQ(skipped.exit_code, 0) << skipped.err;
  EXPECT_EQ(skipped.err, id + "：SketchUp 2024 正在运行，已跳过（skipped: host running）\n");
  EXPECT_FALSE(fs::exists(plugins / "su_halvex.rb"));

  // Naming the item goes on by default, with one warning line.
  auto proceeded = qelmar({"install", id});
  ASSERT_EQ(proceeded.exit_code, 0) << proceeded.err;
  EXPECT_EQ(proceeded.err, id + "：SketchUp 2024 正在运行，更改将在重启 SketchUp 后生效\n");
  EXPECT_TRUE(fs::exists(plugins / "su_halvex.rb"));

  // A repair is asked the same: left alone when skipped, made with the warning by default.
  const std::string loader = qelmar::test::read_file(plugins / "su_halvex.rb");
  qelmar::test::write_file(plugins / "su_halvex.rb", "# changed\n");
  auto repair_skipped = qelmar({"repair", id, "--if-host-running=skip"});
  EXPECT_EQ(repair_skipped.exit_code, 0) << repair_skipped.err;
  EXPECT_EQ(repair_skipped.err, id + "：SketchUp 2024 正在运行，已跳过（skipped: host running）\n");
  EXPECT_EQ(qelmar::test::read_file(plugins / "su_halvex.rb"), "# changed\n");
  auto repaired = qelmar({"repair", id});
  ASSERT_EQ(repaired.exit_code, 0) << repaired.err;
  EXPECT_EQ(repaired.err, id + "：SketchUp 2024 正在运行，更改将在重启 SketchUp 后生效\n");
  EXPECT_EQ(qelmar::test::read_file(plugins / "su_halvex.rb"), loader);

  // Waiting: the uninstall starts once the host has quit.
  Child waiting = start({"uninstall", id, "--if-host-running=wait"});
  ASSERT_TRUE(waiting.started());
  // Time enough for the uninstall to have removed the file if it did not wait for the host.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(fs::exists(plugins / "su_halvex.rb"));
  stop_host();
  auto waited = waiting.finish();
  EXPECT_EQ(waited.exit_code, 0) << waited.err;
  // The whole of standard error: the wait is announced once and not repeated while it lasts.
  EXPECT_EQ(waited.err, id + "：等待 SketchUp 退出（SketchUp 2024 正在运行）\n");
  EXPECT_FALSE(fs::exists(plugins / "su_halvex.rb"));

  // A value other than the known ones is a usage error, not a fall back to the default.
  EXPECT_EQ(qelmar({"install", id, "--if-host-running=later"}).exit_code, 2);
}

// verify: nothing printed and exit 0 while the files match; one line per changed path and exit 5
// afterwards; "no manifest" for an install that recorded none; usage and unknown items.
TEST_F(CliVerbsTest, VerifyNamesChangedFilesAndExitsFive) {
  ASSERT_EQ(qelmar({"install", "wood"}).exit_code, 0);
  auto matching = qelmar({"verify", "wood"});
  EXPECT_EQ(matching.exit_code, 0) << matching.err;
  EXPECT_EQ(matching.out, "");

  std::vector<fs::path> files;
  // The directory iterator gives no fixed order, so the files are sorted to make files[0] and
  // files[1] the same on each run.
  for (const auto& entry : fs::recursive_directory_iterator(assets() / "wood")) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  // One file is altered and another removed, so two are needed.
  ASSERT_GE(files.size(), 2u);
  std::string bytes = qelmar::test::read_file(files[0]);
  // Flipping one bit changes the contents and keeps the size, which is why the line expected below
  // marks nothing but the 5.
  bytes[0] = static_cast<char>(bytes[0] ^ 1);
  home_.write(files[0], bytes);
  fs::remove(files[1]);
  home_.write(assets() / "wood" / "mine.txt", "the user's");

  auto changed = qelmar({"verify", "--all"});
  EXPECT_EQ(changed.exit_code, 5) << changed.err;
  // The status is padded to nine characters, so the path starts at offset 9 in each line, which
  // the comparison below uses.
  std::vector<std::string> expected{".5..     " + files[0].string(),
                                    "missing  " + files[1].string(),
                                    "extra    " + (assets() / "wood" / "mine.txt").string()};
  // Paths compare part by part, unlike plain strings. As strings a.txt comes before a/b, because
  // the dot sorts below the slash; as paths a/b comes first, because its first part, a, is less
  // than a.txt.
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return fs::path(a.substr(9)) < fs::path(b.substr(9));
  });
  EXPECT_EQ(changed.lines(), expected);
  auto as_json = qelmar({"verify", "wood", "--json"});
  EXPECT_EQ(as_json.exit_code, 5);
  const auto parsed = json::parse(as_json.out);
  ASSERT_EQ(parsed.size(), 1u);
  // The altered, the missing and the added file each count as one change.
  EXPECT_EQ(parsed[0]["summary"], "3 个文件已更改");
  EXPECT_EQ(parsed[0]["changes"].size(), 3u);

  {
    // Emptying the table leaves the item installed without a manifest. The store is closed at the
    // end of the block, before the next child opens it.
    auto store = StateStore::open(home_ / ".local/share/com.varnel/state.sqlite");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->connection().execute_batch("DELETE FROM installed_files"));
  }
  auto older = qelmar({"verify", "wood"});
  // With nothing to compare against, verify says so and succeeds instead of reporting changes.
  EXPECT_EQ(older.exit_code, 0) << older.err;
  EXPECT_EQ(older.out, "wood: no manifest\n");

  auto unknown = qelmar({"verify", "nothing"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "nothing：not found: installed item: nothing\n");
  EXPECT_EQ(qelmar({"verify"}).exit_code, 2);
  // Naming an item and asking for all of them contradict each other, which is a usage error.
  EXPECT_EQ(qelmar({"verify", "wood", "--all"}).exit_code, 2);

  // Uninstalling an item with a manifest keeps the file the user added and says where.
  ASSERT_EQ(qelmar({"uninstall", "wood"}).exit_code, 0);
  // The manifest rows were deleted above. Installing again records them, and the uninstall needs
  // them to tell the user's file from the package's own.
  ASSERT_EQ(qelmar({"install", "wood"}).exit_code, 0);
  home_.write(assets() / "wood" / "mine.txt", "the user's");
  auto removed = qelmar({"uninstall", "wood"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  const auto lines = removed.lines();
  ASSERT_EQ(lines.size(), 2u) << removed.out;
  EXPECT_EQ(lines[0], "已卸载 wood");
  // The kept file moves to a folder beside the item's own whose name starts with wood.kept-; the
  // rest of the name is left open here.
  EXPECT_TRUE(lines[1].starts_with("已保留你添加的文件：" + (assets() / "wood.kept-").string()))
      << lines[1];
  EXPECT_TRUE(lines[1].ends_with("/mine.txt")) << lines[1];
}

// repair: with the package gone, downloaded again from the server; then from the package in the
// downloads folder with the vendor server stopped; verify exits 0 afterwards and the user's file
// stays where it is. Without package or server the repair fails and nothing changes.
TEST_F(CliVerbsTest, RepairPutsChangedFilesBackFromThePackage) {
  ASSERT_EQ(qelmar({"install", "wood"}).exit_code, 0);
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(assets() / "wood")) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 2u);
  const std::string original = qelmar::test::read_file(files[0]);
  const fs::path mine = assets() / "wood" / "mine.txt";
  auto remove_packages = [&] {
    for (const auto& entry : fs::directory_iterator(home_ / ".local/share/com.varnel/downloads")) {
      if (entry.path().extension() == ".zip") fs::remove(entry.path());
    }
  };

  // Read before remove_packages() first runs, because the last part of the test needs the bytes to
  // fill a mirror.
  std::string package_bytes;
  for (const auto& entry : fs::directory_iterator(home_ / ".local/share/com.varnel/downloads")) {
    if (entry.path().extension() == ".zip") package_bytes = qelmar::test::read_file(entry.path());
  }
  ASSERT_FALSE(package_bytes.empty());

  // One file damaged, one missing and one added: the repair has to put back the first two and
  // leave the third.
  home_.write(files[0], "damaged");
  fs::remove(files[1]);
  home_.write(mine, "the user's");
  ASSERT_EQ(qelmar({"verify", "wood"}).exit_code, 5);
  remove_packages();
  auto downloaded = qelmar({"repair", "wood"});
  ASSERT_EQ(downloaded.exit_code, 0) << downloaded.err;
  // The count covers the damaged and the missing file; the user's file is named on a line of its
  // own.
  EXPECT_EQ(downloaded.lines(),
            (std::vector<std::string>{"已修复 2 个文件", "已保留你添加的文件：" + mine.string()}));
  EXPECT_EQ(qelmar::test::read_file(files[0]), original);
  auto after = qelmar({"verify", "wood"});
  EXPECT_EQ(after.exit_code, 5);  // the user's file is still there, and only it
  EXPECT_EQ(after.lines(), std::vector<std::string>{"extra    " + mine.string()});
  // With the added file gone the folder matches the manifest again, so the repair left no other
  // difference.
  fs::remove(mine);
  EXPECT_EQ(qelmar({"verify", "wood"}).exit_code, 0);

  // The server stays down for the rest of the test, so each later repair has to find its package
  // elsewhere or fail.
  server_.stop();
  home_.write(files[1], "damaged");
  // Works offline because the first repair downloaded the package into the downloads folder.
  auto cached = qelmar({"repair", "wood", "--json"});
  ASSERT_EQ(cached.exit_code, 0) << cached.err;
  const auto result = json::parse(cached.out);
  // Only the damaged file is listed; the intact ones are not rewritten.
  EXPECT_EQ(result["repaired"], json::array({files[1].string()}));
  // null because no file of the user's is left to mention.
  EXPECT_EQ(result["notice"], nullptr);
  EXPECT_EQ(qelmar({"verify", "wood"}).exit_code, 0);

  remove_packages();
  home_.write(files[0], "damaged again");
  auto refused = qelmar({"repair", "wood"});
  EXPECT_EQ(refused.exit_code, 1);
  // The catalog (cached) still offers the version, so the package is asked for again, in vain.
  EXPECT_TRUE(refused.err.starts_with("wood：")) << refused.err;
  // A failed repair leaves the damaged file as it was instead of removing it first.
  EXPECT_EQ(qelmar::test::read_file(files[0]), "damaged again");

  // A mirror that holds the package is asked first: the repair works with the vendor down.
  auto digest = Sha256::create();
  // The mirror finds a package by its digest, so the digest is computed here from the bytes saved
  // earlier.
  ASSERT_TRUE(digest && digest->update(package_bytes));
  auto sha256 = digest->finish_hex();
  ASSERT_TRUE(sha256);
  const fs::path mirror = home_ / "mirror";
  // The path inside the mirror is derived from the digest, and the file has to lie exactly there
  // to be found.
  home_.write(mirror / mirror_relative_path(*sha256), package_bytes);
  // Registered in a run of its own, so the repair that follows has to read the mirror from stored
  // settings.
  ASSERT_EQ(qelmar({"mirrors", "add", file_mirror_base(mirror)}).exit_code, 0);
  auto mirrored = qelmar({"repair", "wood"});
  ASSERT_EQ(mirrored.exit_code, 0) << mirrored.err;
  EXPECT_EQ(qelmar::test::read_file(files[0]), original);
  EXPECT_EQ(qelmar({"verify", "wood"}).exit_code, 0);
}

}  // namespace
}  // namespace qelmar::desktop::test
