// The fleet verbs in a child process with its own HOME against a loopback HTTPS vendor server:
// apply with its plan, lock file, --check, --locked and --prune, the zero-write second run,
// refused input, holds through update --all and apply, parallel downloads with one summary,
// the managed policy and the scheduled-run files.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/state/first_seen.hpp"
#include "core/trust/tests/trust_fixtures.hpp"
#include "desktop/tests/cli/driver_child.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar::desktop::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using qelmar::test::ChildRun;

// Serves both as the key in packages.json and, without its leading slash, as a path below the
// samples' site folder.
const std::string kWoodZip = "/download/varnel/materials/qelmar-wood-textures-1.0.0.zip";

// Gives each test its own home folder and vendor server. Every qelmar() call is a new process, so
// what one call leaves for the next is on disk under home_ or on the server. A test changes the
// catalog with offer(), writes the desired state with desired() and the policy to policy_, and
// then judges the output, the exit code and the files.
class FleetTest : public ::testing::Test {
 protected:
  FleetTest() {
    const auto listing =
        json::parse(qelmar::test::read_file(fs::path(QELMAR_DEMO_SAMPLES_DIR) / "packages.json"));
    // The leading slash has to go: joining a path with an absolute one drops the left side, and
    // the file would be looked for at the root of the disk.
    zip_ = qelmar::test::read_file(fs::path(QELMAR_DEMO_SAMPLES_DIR) / "site" / kWoodZip.substr(1));
    sha256_ = listing[kWoodZip]["sha256"];
    // Lower case, because the tests compare this digest as text with the one written to the lock
    // file.
    std::transform(sha256_.begin(), sha256_.end(), sha256_.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // One real package stands in for all three items, so they share its size and digest.
    for (const char* id : {"wood", "oak", "pine"}) offer(id, "1.0.0");
    // 204 means No Content: a child that asks for an app update gets a reply without a release in
    // it.
    server_.serve_status("/download/varnel/updates/latest.json", 204);
    policy_ = home_ / "policy.plist";  // absent unless a test writes it
  }

  // The item `id` offered at `version`; every version has a package path of its own.
  void offer(const std::string& id, const std::string& version, bool broken = false) {
    // For example "/pkg/wood-1.1.0.zip". The bytes are the same for each version, so a version can
    // be told apart by its path but not by its content.
    const std::string path = "/pkg/" + id + "-" + version + ".zip";
    server_.serve_bytes(path, zip_);
    // The digest is right even for a broken item: what is wrong is the declared size, one byte
    // more than the package has, so its installation must fail.
    json item{{"id", id},
              {"name", id},
              {"kind", "asset"},
              {"format", "zip_asset"},
              {"host", "photoshop"},
              {"version", version},
              {"download_url", server_.url(path)},
              {"sha256", sha256_},
              {"size_bytes", zip_.size() + (broken ? 1 : 0)},
              {"install_name", id}};
    // Replaces the item's earlier offer, so the catalog has one version of an item at a time. The
    // map also sorts the served list by id, whatever the order of the calls.
    items_[id] = item;
    auto list = json::array();
    for (const auto& [key, value] : items_) list.push_back(value);
    // Kept as served, because a signature must cover exactly these bytes. A later offer() writes a
    // new text that an earlier signature no longer fits.
    materials_ = json{{"schema_version", 1}, {"items", list}}.dump();
    server_.serve_bytes("/download/varnel/materials.json", materials_);
  }

  // Counts requests for the versions offered now. Requests for a version that a later offer()
  // replaced drop out, so two counts can be compared only when no offer() lies between them.
  std::size_t package_requests() const {
    std::size_t total = 0;
    for (const auto& [id, item] : items_) {
      const std::string url = item["download_url"];
      total += server_.request_count(url.substr(url.find("/pkg/")));
    }
    return total;
  }

  // Runs the driver to its end and returns its output and exit code. The policy variable is set
  // even when the file is absent, which keeps a policy of the test machine out of the run.
  // XDG_CONFIG_HOME is named because, by the XDG convention, it would take the place of the
  // .config folder under HOME.
  ChildRun qelmar(const std::vector<std::string>& args) const {
    std::vector<std::string> set{"HOME=" + home_.path().string(),
                                 "QELMAR_MANAGED_POLICY_FILE=" + policy_.string()};
    // Added last, and empty unless a test fills it before the call.
    set.insert(set.end(), extra_env_.begin(), extra_env_.end());
    return qelmar::test::run_child(
        driver_argv(driver_setup(server_, home_ / "bundle" / "Qelmar管理器.app"), args),
        qelmar::test::child_environment(set, {"XDG_CONFIG_HOME"}));
  }

  // Writes to the same path each time: a second call replaces the first file, and a path returned
  // earlier then leads to the new content.
  fs::path desired(const json& items) const {
    return home_.write("studio/qelmar.json", json{{"items", items}}.dump());
  }
  // Lies beside the desired state file and takes its name from it: qelmar.json gives
  // qelmar.lock.json.
  fs::path lock_file() const { return home_ / "studio" / "qelmar.lock.json"; }
  fs::path assets() const { return home_ / ".local/share/com.varnel/assets"; }

  // Every path under the install root with its modification time.
  std::map<std::string, fs::file_time_type> install_root_times() const {
    std::map<std::string, fs::file_time_type> times;
    // Before the first installation there is no root, and the iterator below would throw on it.
    if (!fs::exists(assets())) return times;
    for (const auto& entry : fs::recursive_directory_iterator(assets())) {
      // A link gets a fixed time, because last_write_time follows it: the time would be the
      // target's, and a broken link would throw.
      times[entry.path().string()] =
          fs::symlink_status(entry.path()).type() == fs::file_type::symlink
              ? fs::file_time_type()
              : entry.last_write_time();
    }
    return times;
  }

  // Maps item id to version as `status` reports them, so it reflects the installed records and not
  // the files on disk. An item that is not installed has no key. Every call starts one more child
  // process.
  json installed_versions() const {
    json versions = json::object();
    const auto state = json::parse(qelmar({"status", "--json"}).out);
    for (const auto& record : state["installed"]) {
      versions[record["item_id"].get<std::string>()] = record["version"];
    }
    return versions;
  }

  qelmar::test::TempDir home_;
  qelmar::test::HttpsTestServer server_;
  std::string zip_, sha256_;
  std::map<std::string, json> items_;
  std::string materials_;  // the catalog as served
  // Extra "NAME=value" entries for the children of one test.
  std::vector<std::string> extra_env_;
  fs::path policy_;
};

TEST_F(FleetTest, ApplyInstallsWritesTheLockAndASecondRunChangesNothing) {
  // Three kinds of entry: wood fixed to a version, oak at whatever the catalog offers, and pine
  // wanted absent. Pine is not installed, so it needs no change.
  const auto file = desired(json::array({{{"id", "wood"}, {"version", "1.0.0"}},
                                         {{"id", "oak"}},
                                         {{"id", "pine"}, {"state", "absent"}}}));
  auto first = qelmar({"apply", file.string()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const auto lines = first.lines();
  // Checked first because the lines below index into the list.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "安装  wood  → 1.0.0  1 KB");  // the plan comes first
  EXPECT_EQ(lines[1], "安装  oak  → 1.0.0  1 KB");
  EXPECT_EQ(lines[2], "无需更改  pine");
  EXPECT_EQ(lines.back(), "已安装 2，已更新 0，已卸载 0，已锁定 0，宿主运行中跳过 0，失败 0");
  EXPECT_TRUE(fs::exists(assets() / "wood"));
  EXPECT_TRUE(fs::exists(assets() / "oak"));
  EXPECT_FALSE(fs::exists(assets() / "pine"));

  const auto lock = json::parse(qelmar::test::read_file(lock_file()));
  ASSERT_EQ(lock["items"].size(), 2u);
  // The lock is sorted by id, so oak comes before wood although the file names wood first, and the
  // absent pine has no entry. The catalog version is null because the catalog is unsigned here.
  EXPECT_EQ(lock["items"][0], (json{{"id", "oak"},
                                    {"version", "1.0.0"},
                                    {"sha256", sha256_},
                                    {"size", zip_.size()},
                                    {"catalog_role", "materials"},
                                    {"catalog_version", nullptr}}));
  EXPECT_EQ(lock["items"][1]["id"], "wood");

  // The second run: no package request, nothing written in the install root nor the lock.
  const auto requests = package_requests();
  // Taken after the first run has ended. Folders are included, so even a file created and deleted
  // again in one of them would show in its time.
  const auto times = install_root_times();
  const auto lock_time = fs::last_write_time(lock_file());
  // Leaves a gap, so that a file written again with the same content would still get a different
  // time.
  std::this_thread::sleep_for(20ms);
  auto second = qelmar({"apply", file.string()});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // The whole output is the plan: no summary line follows when there is nothing to do.
  EXPECT_EQ(second.out, "无需更改  wood  1.0.0\n无需更改  oak  1.0.0\n无需更改  pine\n");
  EXPECT_EQ(package_requests(), requests);
  EXPECT_EQ(install_root_times(), times);
  EXPECT_EQ(fs::last_write_time(lock_file()), lock_time);
  EXPECT_EQ(qelmar({"apply", file.string(), "--check"}).exit_code, 0);

  // Files gone behind the record's back: missing, and installed again.
  fs::remove_all(assets() / "oak");
  // --check reports through its exit code: 3 when the machine differs from the file, 0 when it
  // does not, as just above.
  auto check = qelmar({"apply", file.string(), "--check", "--json"});
  EXPECT_EQ(check.exit_code, 3) << check.err;
  const auto plan = json::parse(check.lines().at(0));
  EXPECT_EQ(plan["differs"], true);
  // The plan keeps the file's order, so oak is entry 1 here though it was entry 0 in the lock. The
  // record still says 1.0.0, which makes "from" and "to" equal, and "missing" tells why an
  // installation is planned all the same.
  EXPECT_EQ(plan["plan"][1], (json{{"id", "oak"},
                                   {"action", "install"},
                                   {"from", "1.0.0"},
                                   {"to", "1.0.0"},
                                   {"size", zip_.size()},
                                   {"missing", true}}));
  EXPECT_EQ(qelmar({"apply", file.string()}).exit_code, 0);
  EXPECT_TRUE(fs::exists(assets() / "oak"));
}

TEST_F(FleetTest, CheckLockedAndPrune) {
  const auto file = desired(json::array({{{"id", "wood"}}}));
  ASSERT_EQ(qelmar({"apply", file.string()}).exit_code, 0);
  // From here on the catalog offers 1.1.0 and no longer 1.0.0.
  offer("wood", "1.1.0");

  // --refresh makes the child fetch the changed catalog. The later runs in this test leave the
  // flag out and still work with 1.1.0.
  auto check = qelmar({"apply", file.string(), "--check", "--refresh"});
  EXPECT_EQ(check.exit_code, 3);
  EXPECT_EQ(check.out, "更新  wood  1.0.0 → 1.1.0  1 KB\n");
  // The lock keeps the machine at 1.0.0 ...
  auto locked = qelmar({"apply", file.string(), "--locked"});
  EXPECT_EQ(locked.exit_code, 0) << locked.err;
  EXPECT_EQ(installed_versions()["wood"], "1.0.0");
  // ... and a lock the catalog no longer offers is refused without a change.
  ASSERT_EQ(qelmar({"uninstall", "wood"}).exit_code, 0);
  // The same command passed a moment ago because 1.0.0 was in place. With wood uninstalled it
  // would have to fetch that version, which the catalog no longer has.
  auto refused = qelmar({"apply", file.string(), "--locked"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.err.starts_with("wood：目录已不再提供锁定的版本 1.0.0")) << refused.err;
  // Empty output shows that the refusal comes before any plan is printed.
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(fs::exists(assets() / "wood"));

  // Without --locked the run follows the catalog and moves the lock on to 1.1.0.
  auto updated = qelmar({"apply", file.string()});
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(installed_versions()["wood"], "1.1.0");
  EXPECT_EQ(json::parse(qelmar::test::read_file(lock_file()))["items"][0]["version"], "1.1.0");

  // Installed but not named in the file, which is what --prune removes.
  ASSERT_EQ(qelmar({"install", "oak"}).exit_code, 0);
  auto dry = qelmar({"apply", file.string(), "--prune", "--dry-run"});
  // --dry-run ends with 0 although a change is pending, whereas --check would end with 3.
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_EQ(dry.out, "无需更改  wood  1.1.0\n卸载  oak  1.0.0\n");
  EXPECT_TRUE(fs::exists(assets() / "oak"));
  auto pruned = qelmar({"apply", file.string(), "--prune", "--json"});
  ASSERT_EQ(pruned.exit_code, 0) << pruned.err;
  // With --json the summary is the last line of the output.
  EXPECT_EQ(json::parse(pruned.lines().back())["uninstalled"], json::array({"oak"}));
  EXPECT_FALSE(fs::exists(assets() / "oak"));
}

// The lock names the version of the signed catalog an item came from.
TEST_F(FleetTest, TheLockRecordsTheSignedCatalogsVersion) {
  const qelmar::test::TestSigningKey key;
  // The key pair belongs to this test, so the child must be told through its environment to accept
  // the public half.
  extra_env_ = {"QELMAR_CLI_DRIVER_CATALOG_KEYS=" + key.public_key_line()};
  // Signs the text of the latest offer(), so no offer() may follow in this test. The comment
  // signed with it carries the role and the version 7 that the lock must repeat.
  server_.serve_bytes("/download/varnel/materials.json.minisig",
                      key.sign(materials_, qelmar::test::TestSigningKey::comment("materials", 7)));
  const auto file = desired(json::array({{{"id", "wood"}}}));
  auto run = qelmar({"apply", file.string(), "--refresh"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto lock = json::parse(qelmar::test::read_file(lock_file()));
  EXPECT_EQ(lock["items"][0]["catalog_role"], "materials");
  EXPECT_EQ(lock["items"][0]["catalog_version"], 7);
}

// Refused input: one line naming the entry, exit 1 (content) or 2 (usage), nothing installed.
TEST_F(FleetTest, BadInputIsRefusedNamingTheEntryAndChangesNothing) {
  // Names wood and nothing else, which sets up both --locked cases: wood at 1.1.0 contradicts the
  // locked 1.0.0, and oak has no entry.
  home_.write("studio/qelmar.lock.json", json{{"items", json::array({{{"id", "wood"},
                                                                      {"version", "1.0.0"},
                                                                      {"sha256", sha256_},
                                                                      {"size", zip_.size()}}})}}
                                             .dump());
  // Has the length and the characters of a SHA-256 digest, so it is refused for not matching and
  // not for its form.
  const std::string other_digest(64, 'c');
  // `text` is written as it stands, so a case can be broken JSON. `extra` goes after the file
  // name, and `error` has to appear somewhere in standard error.
  const struct {
    std::string text;
    std::vector<std::string> extra;
    std::string error;
  } cases[] = {
      {"{items:", {}, "期望状态无效："},
      {R"({"items":[{"id":"nope"}]})", {}, "nope：目录中没有这个条目"},
      {R"({"items":[{"id":"wood","version":"2.0"}]})", {}, "wood：目录不提供版本 2.0"},
      {R"({"items":[{"id":"wood","sha256":")" + other_digest + R"("}]})",
       {},
       "wood：SHA-256 与目录不一致"},
      {R"({"items":[{"id":"wood"},{"id":"wood"}]})", {}, "items[1] (wood): duplicate id"},
      {R"({"items":[{"id":"wood"},{"id":"wood","state":"absent"}]})",
       {},
       "items[1] (wood): named both present and absent"},
      {R"({"items":[{"id":"wood","version":"1.1.0"}]})",
       {"--locked"},
       "wood：锁定文件为 1.0.0，期望状态为 1.1.0"},
      {R"({"items":[{"id":"wood"},{"id":"oak"}]})", {"--locked"}, "oak：锁定文件中没有这个条目"},
  };
  // The cases share one file path, each overwriting the one before, while the lock written above
  // stays.
  for (const auto& c : cases) {
    const auto file = home_.write("studio/qelmar.json", c.text);
    std::vector<std::string> args{"apply", file.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto run = qelmar(args);
    EXPECT_EQ(run.exit_code, 1) << c.text;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.text << "\n" << run.err;
    EXPECT_EQ(run.out, "") << c.text;
  }
  // Checked once after the loop: a single case that installed or downloaded something would show
  // here.
  EXPECT_FALSE(fs::exists(assets() / "wood"));
  EXPECT_EQ(package_requests(), 0u);

  // These fail on the words of the command alone. "x.json" does not exist, yet "--jobs 0" ends
  // with 2, while the missing file below ends with 1.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"apply"},
                                             {"apply", "x.json", "--jobs", "0"},
                                             {"schedule", "enable", "--at", "25:00"},
                                             {"schedule", "enable", "--at", "7"},
                                             {"hold"}}) {
    auto run = qelmar(args);
    EXPECT_EQ(run.exit_code, 2) << args[0] << " " << run.err;
  }
  auto missing = qelmar({"apply", (home_ / "none.json").string()});
  EXPECT_EQ(missing.exit_code, 1);
  // An unknown id is a matter of content, so it ends with 1, unlike `hold` without any id.
  auto unknown_hold = qelmar({"hold", "nope"});
  EXPECT_EQ(unknown_hold.exit_code, 1);
  EXPECT_EQ(unknown_hold.err, "nope：目录中没有这个条目\n");
}

TEST_F(FleetTest, HeldItemsStayThroughUpdateAllAndApply) {
  ASSERT_EQ(qelmar({"install", "wood", "oak"}).exit_code, 0);
  // Without --version the hold takes the installed version, 1.0.0.
  auto held = qelmar({"hold", "wood"});
  ASSERT_EQ(held.exit_code, 0) << held.err;
  EXPECT_EQ(held.out, "已锁定 wood v1.0.0\n");
  EXPECT_EQ(json::parse(qelmar({"list", "--held", "--json"}).out)[0]["version"], "1.0.0");

  offer("wood", "1.1.0");
  offer("oak", "1.1.0");
  auto update = qelmar({"update", "--all", "--refresh", "--json"});
  ASSERT_EQ(update.exit_code, 0) << update.err;
  const auto summary = json::parse(update.lines().back());
  // A held item is reported under its own key and does not turn the exit code into a failure.
  EXPECT_EQ(summary["held"], json::array({"wood"}));
  EXPECT_EQ(summary["updated"], json::array({"oak"}));
  EXPECT_EQ(installed_versions()["wood"], "1.0.0");

  const auto file = desired(json::array({{{"id", "wood"}}}));
  auto apply = qelmar({"apply", file.string()});
  EXPECT_EQ(apply.exit_code, 0) << apply.err;
  EXPECT_EQ(apply.out, "已锁定  wood  1.0.0（held）\n");
  EXPECT_EQ(installed_versions()["wood"], "1.0.0");
  // A version named in the file wins over the hold.
  const auto pinned = desired(json::array({{{"id", "wood"}, {"version", "1.1.0"}}}));
  // desired() has replaced the earlier file, so this run sees wood at 1.1.0.
  ASSERT_EQ(qelmar({"apply", pinned.string()}).exit_code, 0);
  EXPECT_EQ(installed_versions()["wood"], "1.1.0");

  // The hold outlived the apply that overrode it, so there is one to remove. The second call finds
  // none and fails.
  EXPECT_EQ(qelmar({"unhold", "wood"}).out, "已解除锁定 wood\n");
  EXPECT_EQ(qelmar({"unhold", "wood"}).exit_code, 1);
  EXPECT_EQ(json::parse(qelmar({"list", "--held", "--json"}).out), json::array());
}

// Packages come several at a time (never more than four), installs one after another, and the
// summary's exit code says whether some or all failed.
TEST_F(FleetTest, UpdateAllDownloadsInParallelAndSummarisesFailures) {
  // Five items, one more than may download at a time, so the upper limit can be tested.
  const std::vector<std::string> ids{"wood", "oak", "pine", "elm", "ash"};
  for (const auto& id : ids) offer(id, "1.0.0");
  std::vector<std::string> install{"install"};
  install.insert(install.end(), ids.begin(), ids.end());
  ASSERT_EQ(qelmar(install).exit_code, 0);

  // Shared pointers, because the handlers copy what they use and stay in server_, which outlives
  // this function's locals.
  auto in_flight = std::make_shared<std::atomic<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);
  for (const auto& id : ids) {
    // Just ash declares a wrong size, so four updates succeed and one fails.
    offer(id, "1.1.0", /*broken=*/id == "ash");
    auto bytes = std::make_shared<std::string>(zip_);
    // Takes the place of the plain answer that offer() has just set up for the same path.
    server_.handle(
        "/pkg/" + id + "-1.1.0.zip", [=](const httplib::Request&, httplib::Response& response) {
          const int now = ++*in_flight;
          // Raises the highest count seen without a lock. With now = 3 and seen = 2 it stores 3.
          // If another thread stored 4 in between, the exchange fails, seen becomes 4 and the loop
          // ends.
          for (int seen = most->load(); now > seen && !most->compare_exchange_weak(seen, now);) {
          }
          // Holds the request open long enough for others to arrive, since quick answers might not
          // overlap at all.
          std::this_thread::sleep_for(300ms);
          --*in_flight;
          response.set_content(*bytes, "application/octet-stream");
        });
  }
  auto update = qelmar({"update", "--all", "--refresh", "--json"});
  // 4 stands for a partial failure. When everything that was tried fails, the code is 1, as in the
  // run below.
  EXPECT_EQ(update.exit_code, 4) << update.err;
  const auto summary = json::parse(update.lines().back());
  EXPECT_EQ(summary["failed"], json::array({"ash"}));
  EXPECT_EQ(summary["updated"].size(), 4u);
  // At least two proves that the downloads overlap, at most four that the limit holds.
  EXPECT_GE(most->load(), 2);
  EXPECT_LE(most->load(), 4);

  auto text = qelmar({"update", "--all"});
  EXPECT_EQ(text.exit_code, 1);  // the one left fails again: all failed
  EXPECT_TRUE(text.out.ends_with("已更新 0，已锁定 0，宿主运行中跳过 0，失败 1\n")) << text.out;
}

// Wraps `body` in a complete property list whose top level is a dictionary. The text goes in
// unescaped, so it must already be valid XML.
std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
         "</dict></plist>\n";
}

// An install starts as soon as its own package has landed: the last package is only sent once
// the first item's update has begun (its former version set aside), which never happens when
// installs wait for every download.
TEST_F(FleetTest, UpdateAllInstallsEachPackageAsSoonAsItLands) {
  // The first and the last matter: the package of yew is held back until the update of elm shows
  // on disk.
  const std::vector<std::string> ids{"elm", "fir", "yew"};
  for (const auto& id : ids) offer(id, "1.0.0");
  std::vector<std::string> install{"install"};
  install.insert(install.end(), ids.begin(), ids.end());
  ASSERT_EQ(qelmar(install).exit_code, 0);

  auto overlapped = std::make_shared<std::atomic<bool>>(false);
  for (const auto& id : ids) offer(id, "1.1.0");
  auto bytes = std::make_shared<std::string>(zip_);
  // A plain path that the handler can copy, since it runs on a thread of the server.
  const fs::path root = assets();
  server_.handle("/pkg/yew-1.1.0.zip", [=](const httplib::Request&, httplib::Response& response) {
    // Looks every 20 ms for the sign of elm's update. The limit of ten seconds lets a run that
    // waits for all downloads finish and fail on the flag below instead of hanging.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         !*overlapped && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(20ms)) {
      // With an error code, a folder that cannot be opened gives an empty loop and not an
      // exception on the server's thread.
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(root, ec)) {
        // The name under which elm's former version is set aside beside the new one.
        if (entry.path().filename().string().starts_with(".elm.backup-")) *overlapped = true;
      }
    }
    response.set_content(*bytes, "application/octet-stream");
  });
  // Three jobs for three packages: the one held back must not keep the other two from downloading.
  auto update = qelmar({"update", "--all", "--refresh", "--json", "--jobs", "3"});
  ASSERT_EQ(update.exit_code, 0) << update.err;
  EXPECT_EQ(json::parse(update.lines().back())["updated"], json::array({"elm", "fir", "yew"}));
  EXPECT_TRUE(overlapped->load());
}

// The administrator's block leaves an installed item where it is: reported, not failed, by
// update --all and apply; asked for by name it fails.
TEST_F(FleetTest, BlockedItemsAreLeftWhereTheyAreAndReported) {
  ASSERT_EQ(qelmar({"install", "wood", "oak"}).exit_code, 0);
  offer("wood", "1.1.0");
  offer("oak", "1.1.0");
  // Written after the installation, which the block would have refused. The next child reads it
  // when it starts.
  home_.write("policy.plist", plist("<key>BlockedItems</key><array><string>wood</string></array>"));
  auto update = qelmar({"update", "--all", "--refresh", "--json"});
  ASSERT_EQ(update.exit_code, 0) << update.err;
  auto summary = json::parse(update.lines().back());
  EXPECT_EQ(summary["blocked"], json::array({"wood"}));
  EXPECT_EQ(summary["updated"], json::array({"oak"}));
  // Blocked items have a list of their own, so the exit code stays 0.
  EXPECT_EQ(summary["failed"], json::array());
  EXPECT_EQ(installed_versions()["wood"], "1.0.0");

  // Naming the item is a direct request that cannot be met, hence exit code 1 here and 0 for
  // --all.
  auto named = qelmar({"update", "wood"});
  EXPECT_EQ(named.exit_code, 1);
  EXPECT_EQ(named.err, "wood：已被管理员禁止\n");

  const auto file = desired(json::array({{{"id", "wood"}}, {{"id", "oak"}}}));
  auto apply = qelmar({"apply", file.string()});
  EXPECT_EQ(apply.exit_code, 0) << apply.err;
  // The block wins over the newer version: wood stays at 1.0.0 though the catalog has 1.1.0, and
  // oak was already brought to 1.1.0 above.
  EXPECT_EQ(apply.out, "已禁止  wood  1.0.0（已被管理员禁止）\n无需更改  oak  1.1.0\n");
  EXPECT_EQ(installed_versions()["wood"], "1.0.0");
  // Not installed, it cannot be put in place: the run refuses.
  ASSERT_EQ(qelmar({"uninstall", "wood"}).exit_code, 0);
  // The same file passed while wood was in place. Now it asks for an installation that the block
  // forbids.
  auto refused = qelmar({"apply", file.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "wood：已被管理员禁止\n");
}

// A hold at a version: update --all and apply move the item to it once the catalog offers it,
// and never off it.
TEST_F(FleetTest, AHoldAtAVersionIsReachedAndKept) {
  ASSERT_EQ(qelmar({"install", "wood"}).exit_code, 0);
  // Holds a version that is neither installed nor offered yet, as the catalog still has 1.0.0.
  ASSERT_EQ(qelmar({"hold", "wood", "--version", "1.1.0"}).out, "已锁定 wood v1.1.0\n");
  // The catalog goes past the held version. 1.2.0 is newer than the installed 1.0.0, but it is not
  // 1.1.0, so wood must stay.
  offer("wood", "1.2.0");
  auto early = qelmar({"update", "--all", "--refresh", "--json"});
  ASSERT_EQ(early.exit_code, 0) << early.err;
  EXPECT_EQ(json::parse(early.lines().back())["held"], json::array({"wood"}));
  EXPECT_EQ(installed_versions()["wood"], "1.0.0");

  // Now the catalog offers exactly the held version, and the update goes through although a hold
  // is set.
  offer("wood", "1.1.0");
  auto reached = qelmar({"update", "--all", "--refresh", "--json"});
  ASSERT_EQ(reached.exit_code, 0) << reached.err;
  EXPECT_EQ(json::parse(reached.lines().back())["updated"], json::array({"wood"}));
  EXPECT_EQ(installed_versions()["wood"], "1.1.0");
  // With 1.1.0 in place, the newer 1.2.0 must be left alone again.
  offer("wood", "1.2.0");
  ASSERT_EQ(qelmar({"update", "--all", "--refresh"}).exit_code, 0);
  EXPECT_EQ(installed_versions()["wood"], "1.1.0");

  // Missing: apply leaves it out until the catalog offers the held version again.
  ASSERT_EQ(qelmar({"uninstall", "wood"}).exit_code, 0);
  const auto file = desired(json::array({{{"id", "wood"}}}));
  // The catalog last fetched offers 1.2.0, so the held 1.1.0 cannot be installed. That counts as
  // waiting, not as a failure.
  auto waiting = qelmar({"apply", file.string()});
  EXPECT_EQ(waiting.exit_code, 0) << waiting.err;
  EXPECT_EQ(waiting.out, "已锁定  wood  1.1.0（held）\n");
  EXPECT_FALSE(installed_versions().contains("wood"));
  offer("wood", "1.1.0");
  // --refresh is needed for the child to learn that 1.1.0 is offered again.
  ASSERT_EQ(qelmar({"apply", file.string(), "--refresh"}).exit_code, 0);
  EXPECT_EQ(installed_versions()["wood"], "1.1.0");
}

// A scheduled run with a cooldown leaves a version this machine first saw less than that long
// ago; one seen earlier goes in, and a plain update --all takes the rest.
TEST_F(FleetTest, TheCooldownCountsFromWhenThisMachineFirstSawAVersion) {
  ASSERT_EQ(qelmar({"install", "wood", "oak"}).exit_code, 0);
  {
    // The inner block ends the store's life before the next child opens the same database.
    auto store = StateStore::open(home_ / ".local/share/com.varnel/state.sqlite");
    ASSERT_TRUE(store) << store.error();
    // 48 * 3600 is 172800 seconds, twice the cooldown of 24 hours. Oak 1.1.0 is therefore old
    // enough, while wood 1.1.0 has no note and counts as first seen during the run.
    const auto two_days_ago = static_cast<std::uint64_t>(std::time(nullptr)) - 48 * 3600;
    ASSERT_TRUE(note_first_seen(*store, {{"oak", "1.1.0"}}, two_days_ago));
  }
  offer("wood", "1.1.0");
  offer("oak", "1.1.0");
  auto run = qelmar({"schedule", "run", "--cooldown-hours", "24"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("wood  1.1.0 尚在冷却期内\n"), std::string::npos) << run.out;
  // With a cooldown the summary gains a count of the items held back by it, here wood.
  EXPECT_TRUE(run.out.ends_with("已更新 1，已锁定 0，宿主运行中跳过 0，冷却期内 1，失败 0\n"))
      << run.out;
  EXPECT_EQ(installed_versions(), (json{{"wood", "1.0.0"}, {"oak", "1.1.0"}}));
  // No cooldown is given here, so wood is updated even though its version has just been seen.
  auto later = qelmar({"update", "--all", "--json"});
  ASSERT_EQ(later.exit_code, 0) << later.err;
  EXPECT_EQ(json::parse(later.lines().back())["updated"], json::array({"wood"}));
}

TEST_F(FleetTest, TheManagedPolicyGivesTheDesiredStateAndBlocksItems) {
  home_.write("policy.plist",
              plist("<key>DesiredState</key><dict><key>items</key><array><dict><key>id</key>"
                    "<string>wood</string></dict></array></dict>"
                    "<key>BlockedItems</key><array><string>pine</string></array>"
                    "<key>DisableSelfUpdate</key><true/>"));
  // `apply` without a file takes the policy's desired state. Without a policy the same words are a
  // usage error with exit code 2.
  auto apply = qelmar({"apply"});
  ASSERT_EQ(apply.exit_code, 0) << apply.err;
  EXPECT_TRUE(fs::exists(assets() / "wood"));
  auto blocked = qelmar({"install", "pine"});
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_EQ(blocked.err, "pine：已被管理员禁止\n");
  auto self_update = qelmar({"app-update", "install"});
  EXPECT_EQ(self_update.exit_code, 1);
  EXPECT_EQ(self_update.err, "自动更新已由管理员停用\n");
  const auto managed = json::parse(qelmar({"invoke", "managed_policy"}).out);
  // The keys come in an order that is not the one in the file, where BlockedItems stands before
  // DisableSelfUpdate.
  EXPECT_EQ(managed["managed_keys"],
            json::array({"DesiredState", "DisableSelfUpdate", "BlockedItems"}));
  EXPECT_EQ(managed["disable_self_update"], true);

  // Studio catalogs the policy sets are listed as managed; with AllowUserSources off the user
  // can neither add one nor remove the policy's.
  const std::string key = "RWSpli3m5nAqs5RamvDUeIVJLJLd6M0E0HDbxzzRcoKTPbCc/8BM2387";
  // Replaces the whole policy: the desired state and the blocked item from above no longer apply.
  home_.write(
      "policy.plist",
      plist("<key>CatalogSources</key><array><dict><key>Name</key><string>studio</string>"
            "<key>URL</key><string>https://127.0.0.1:1/studio.json</string>"
            "<key>Key</key><string>" +
            key +
            "</string></dict></array><key>AllowUserSources</key><false/>"
            "<key>Mirrors</key><array><string>https://cache.studio.lan/q</string></array>"));
  // AllowUserSources covers catalogs, not mirrors, so the user may still add one.
  ASSERT_EQ(qelmar({"mirrors", "add", "file:///srv/mirror"}).exit_code, 0);
  // The policy's mirrors are tried first.
  EXPECT_EQ(json::parse(qelmar({"mirrors", "list", "--json"}).out)["effective_mirrors"],
            json::array({"https://cache.studio.lan/q", "file:///srv/mirror"}));
  ASSERT_EQ(qelmar({"mirrors", "remove", "file:///srv/mirror"}).exit_code, 0);
  const auto sources = json::parse(qelmar({"sources", "list", "--json"}).out);
  // Stops on an empty list, which the lines below would index into.
  ASSERT_EQ(sources.size(), 1u) << sources;
  EXPECT_EQ(sources[0]["name"], "studio");
  EXPECT_EQ(sources[0]["managed"], true);
  auto add = qelmar({"sources", "add", "mine", "https://127.0.0.1:1/mine.json", "--key", key});
  EXPECT_EQ(add.exit_code, 1);
  EXPECT_EQ(add.err, "目录来源由管理员管理，不能添加\n");
  auto remove = qelmar({"sources", "remove", "studio"});
  EXPECT_EQ(remove.exit_code, 1);
  EXPECT_EQ(remove.err, "目录来源由管理员管理，不能移除：studio\n");

  // Malformed: said once, and the run goes on with no policy at all.
  home_.write("policy.plist", plist("<key>BlockedItems</key><string>pine</string>"));
  // Pine was blocked under the first policy. BlockedItems is now a string where an array belongs,
  // so the policy is dropped as a whole and pine installs.
  auto unmanaged = qelmar({"install", "pine"});
  EXPECT_EQ(unmanaged.exit_code, 0) << unmanaged.err;
  EXPECT_TRUE(unmanaged.err.starts_with("管理策略无法读取：")) << unmanaged.err;
  // One line break means one line: the complaint is printed once and nothing else goes to standard
  // error.
  EXPECT_EQ(std::count(unmanaged.err.begin(), unmanaged.err.end(), '\n'), 1) << unmanaged.err;
  // The same message also reaches callers of the command, in the "error" field of its answer.
  EXPECT_TRUE(
      json::parse(qelmar({"invoke", "managed_policy"}).out)["error"].get<std::string>().starts_with(
          "管理策略无法读取："));
}

TEST_F(FleetTest, ScheduleWritesAndRemovesTheTimerAndSummarisesItsRuns) {
  auto enabled = qelmar({"schedule", "enable", "--at", "04:15", "--cooldown-hours", "24"});
  ASSERT_EQ(enabled.exit_code, 0) << enabled.err;
  const auto units = home_ / ".config/systemd/user";
  const auto timer = qelmar::test::read_file(units / "qelmar-apply.timer");
  // The time 04:15 becomes a daily calendar entry with the seconds added. In systemd,
  // Persistent=true catches up on a run missed while the machine was off.
  EXPECT_NE(timer.find("OnCalendar=*-*-* 04:15:00\nPersistent=true\n"), std::string::npos) << timer;
  const auto service = qelmar::test::read_file(units / "qelmar-apply.service");
  // The cooldown is handed on to the scheduled command, each word in quotes of its own.
  EXPECT_NE(service.find("\" \"schedule\" \"run\" \"--cooldown-hours\" \"24\"\n"),
            std::string::npos)
      << service;
  // The program is named by its absolute path, so the unit does not depend on a search path.
  EXPECT_NE(service.find("ExecStart=\"/"), std::string::npos) << service;

  ASSERT_EQ(qelmar({"install", "wood"}).exit_code, 0);
  // Started by hand, but it counts as a scheduled run. With no desired state in sight it does
  // `update --all`, as the recorded command shows.
  EXPECT_EQ(qelmar({"schedule", "run"}).exit_code, 0);
  auto status = json::parse(qelmar({"schedule", "status", "--json"}).out);
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["at"], "04:15");
  EXPECT_EQ(status["runs"], 1);
  EXPECT_EQ(status["last_run"]["command"], "update --all");
  EXPECT_EQ(status["last_run"]["exit_code"], 0);

  EXPECT_EQ(qelmar({"schedule", "disable"}).out, "已停用定时运行\n");
  // Both unit files must go, or a service would stay behind without its timer.
  EXPECT_FALSE(fs::exists(units / "qelmar-apply.timer"));
  EXPECT_FALSE(fs::exists(units / "qelmar-apply.service"));
  EXPECT_EQ(json::parse(qelmar({"schedule", "status", "--json"}).out)["enabled"], false);

  // The policy's AutoUpdate fixes the time and keeps the schedule on.
  home_.write("policy.plist",
              "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>AutoUpdate</key><dict>"
              "<key>At</key><string>02:05</string></dict></dict></plist>\n");
  auto managed = qelmar({"schedule", "enable", "--at", "04:15"});
  // Asking for another time is not an error: the policy's 02:05 is used, and a line on standard
  // error says so.
  EXPECT_EQ(managed.exit_code, 0) << managed.err;
  EXPECT_EQ(managed.err, "定时运行由管理员管理：每天 02:05\n");
  EXPECT_EQ(json::parse(qelmar({"schedule", "status", "--json"}).out)["at"], "02:05");
  // Here the request cannot be met, so it fails and the timer file has to survive.
  auto kept = qelmar({"schedule", "disable"});
  EXPECT_EQ(kept.exit_code, 1);
  EXPECT_TRUE(fs::exists(units / "qelmar-apply.timer"));
}

}  // namespace
}  // namespace qelmar::desktop::test
