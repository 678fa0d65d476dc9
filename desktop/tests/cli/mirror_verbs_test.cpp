// Mirrors from the command line, in child processes with their own HOME against a loopback
// vendor server that counts requests: a folder filled by `mirror sync`, served over HTTPS and
// from disk, installs without asking the vendor for the package; offline installs connect to
// nothing; an offline bundle carries catalogs and packages to a machine that cannot connect,
// and a bad one is refused before anything is copied.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/download/mirror_layout.hpp"
#include "core/trust/tests/trust_fixtures.hpp"
#include "core/trust/version_ratchet.hpp"
#include "desktop/tests/cli/driver_child.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar::desktop::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qelmar::test::ChildRun;
using qelmar::test::read_file;

// The same string serves three purposes: the path the server answers on, the key of the package in
// packages.json, and, without its leading slash, the file's place under the samples' "site"
// folder.
const std::string kWood = "/download/varnel/materials/qelmar-wood-textures-1.0.0.zip";
const std::string kMaterials = "/download/varnel/materials.json";

// Every call to `run` is a new process, so runs share nothing but what lies on disk under the
// `home` they are given. Two runs with one home act as one machine; a different home is a machine
// that has seen nothing yet. The tests use this to play the studio that collects packages and the
// room that receives them.
class MirrorVerbsTest : public ::testing::Test {
 protected:
  MirrorVerbsTest() {
    const auto listing =
        json::parse(read_file(fs::path(QELMAR_DEMO_SAMPLES_DIR) / "packages.json"));
    // `substr(1)` drops the leading slash: joining an fs::path with an absolute path discards the
    // left side, so the samples folder would be lost.
    wood_bytes_ = read_file(fs::path(QELMAR_DEMO_SAMPLES_DIR) / "site" / kWood.substr(1));
    // The catalog gives the digest as the samples list it (upper case); paths use lower case.
    const std::string listed_sha = listing[kWood]["sha256"];
    // `wood_sha_` ends up as the lower-case digest used for store paths and expected output. The
    // catalog below keeps `listed_sha` as it stands, so the tests also cover a digest whose case
    // differs between catalog and path.
    for (const char c : listed_sha) wood_sha_ += static_cast<char>(std::tolower(c));
    // The demo catalog's own sample packages as well, so that --all finds every one.
    for (const auto& [path, info] : listing.items()) {
      // `listing` contains `kWood` too, so this loop also puts up the package that the catalog
      // below points to.
      server_.serve_bytes(path,
                          read_file(fs::path(QELMAR_DEMO_SAMPLES_DIR) / "site" / path.substr(1)));
    }
    // Built at run time because `download_url` has to name this server's own address. The URL is
    // absolute, so it still leads to the test server when a run is given another vendor.
    const std::string catalog = json{{"schema_version", 1},
                                     {"items",
                                      {{{"id", "wood"},
                                        {"name", "木纹材质"},
                                        {"kind", "asset"},
                                        {"format", "zip_asset"},
                                        {"host", "photoshop"},
                                        {"version", "1.0.0"},
                                        {"download_url", server_.url(kWood)},
                                        {"sha256", listed_sha},
                                        {"size_bytes", listing[kWood]["size"]},
                                        {"install_name", "wood"}}}}}
                                    .dump();
    // The string served here is the very one signed on the next line. The signature covers exact
    // bytes, so dumping the JSON a second time with any difference would make the catalog
    // unacceptable. Its version is 3; the bundles put together by hand further down use 4 to 7.
    server_.serve_bytes(kMaterials, catalog);
    server_.serve_bytes(kMaterials + ".minisig",
                        key_.sign(catalog, qelmar::test::TestSigningKey::comment("materials", 3)));
    // With this empty answer `app-update check` prints null, just as it does offline. Request
    // counts are therefore what tells the two apart.
    server_.serve_status("/download/varnel/updates/latest.json", 204);
  }

  // `vendor`: the vendor's "host:port" when it is not the test server.
  ChildRun run(const fs::path& home, const std::vector<std::string>& args,
               const std::string& vendor = {}) const {
    // Only the vendor's address is replaced below; `server_` keeps running and the catalog's
    // package URL keeps pointing to it.
    DriverSetup setup = driver_setup(server_, dir_ / "bundle", "none");
    if (!vendor.empty()) setup.vendor = vendor;
    // The public key goes along with every run, so the child accepts catalogs signed with `key_`.
    // A catalog signed with another key has to fail.
    return qelmar::test::run_child(
        driver_argv(setup, args),
        qelmar::test::child_environment(
            {"HOME=" + home.string(), "QELMAR_CLI_DRIVER_CATALOG_KEYS=" + key_.public_key_line()}));
  }

  // Serves every file below `folder` under `prefix`.
  void serve_folder(const fs::path& folder, const std::string& prefix) {
    // Registers the files that exist at the time of the call, so the folder must be filled first.
    // For example, catalogs/materials.json below `folder` is served as
    // /studio-mirror/catalogs/materials.json when the prefix is /studio-mirror.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      server_.serve_file(prefix + "/" + fs::relative(entry.path(), folder).generic_string(),
                         entry.path());
    }
  }

  // The last part of the path is the catalog's `install_name`, which here equals the item's id.
  fs::path installed_wood(const fs::path& home) const {
    return home / ".local/share/com.varnel/assets/wood";
  }

  // The packages and catalogs an import has put in place in `home`, and anything it left in
  // the package store on the way.
  std::vector<std::string> taken_in(const fs::path& home) const {
    std::vector<std::string> found;
    const fs::path data = home / ".local/share/com.varnel";
    // A missing folder is skipped because the recursive iterator throws on one, and a refused
    // import need not have created either. Only regular files count, so empty folders left by an
    // import still give an empty result, while a staged file left behind does not.
    for (const fs::path& folder : {data / "downloads/mirror", data / "catalog"}) {
      if (!fs::exists(folder)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) found.push_back(entry.path().filename().string());
      }
    }
    return found;
  }

  // Members are destroyed in reverse order, so `server_` goes before `dir_`, which holds the files
  // that `serve_folder` has it serve.
  qelmar::test::TempDir dir_;
  qelmar::test::HttpsTestServer server_;
  qelmar::test::TestSigningKey key_;
  std::string wood_bytes_;
  std::string wood_sha_;
};

// All runs share one home, so each step builds on the settings saved by those before it. The order
// of the calls matters, up to the single request made after offline mode is switched off.
TEST_F(MirrorVerbsTest, MirrorsAreAddedListedAndRemoved) {
  const fs::path home = dir_ / "home";
  // Added with a trailing slash, yet listed and removed without it further down. The stored form
  // has the slash stripped, which is also why adding the address without the slash is refused as a
  // duplicate.
  EXPECT_EQ(run(home, {"mirrors", "add", "https://cache.studio.lan/qelmar/"}).exit_code, 0);
  EXPECT_EQ(run(home, {"mirrors", "add", "file:///Volumes/share/mirror"}).exit_code, 0);
  struct Refusal {
    std::vector<std::string> args;
    std::string error;
  };
  for (const auto& [args, error] : std::vector<Refusal>{
           {{"mirrors", "add", "http://cache.studio.lan"},
            "镜像地址必须以 https:// 或 file:// 开头：http://cache.studio.lan\n"},
           {{"mirrors", "add", "https://cache.studio.lan/qelmar"},
            "镜像已存在：https://cache.studio.lan/qelmar\n"},
           {{"mirrors", "remove", "https://other.lan"}, "没有此镜像：https://other.lan\n"},
       }) {
    auto refused = run(home, args);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, error);
  }
  EXPECT_EQ(run(home, {"mirrors", "list"}).out,
            "https://cache.studio.lan/qelmar\nfile:///Volumes/share/mirror\n");
  EXPECT_EQ(run(home, {"mirrors", "remove", "https://cache.studio.lan/qelmar"}).exit_code, 0);
  // `--offline` on a single run changes the effective value but not the saved one, hence `offline`
  // false beside `effective_offline` true. The mirrors show the same split: those the user added,
  // those set by policy, and the list that results.
  auto listed = run(home, {"mirrors", "list", "--json", "--offline"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(json::parse(listed.out), (json{{"mirrors", {"file:///Volumes/share/mirror"}},
                                           {"offline", false},
                                           {"policy_mirrors", json::array()},
                                           {"effective_mirrors", {"file:///Volumes/share/mirror"}},
                                           {"effective_offline", true}}));
  // The offline setting holds for every verb, the update check and a one-off catalog among them.
  EXPECT_EQ(run(home, {"offline", "on"}).out, "离线模式已开启\n");
  // Offline, the check is no error: it exits with 0 and prints null. A catalog asked for by its
  // address, just below, does fail, because there is nothing else to answer it with.
  auto check = run(home, {"app-update", "check", "--json"});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(check.out, "null\n");
  const std::string one_off = server_.url(kMaterials);
  auto catalog = run(home, {"invoke", "load_catalog", json{{"source", one_off}}.dump()});
  EXPECT_EQ(catalog.exit_code, 1);
  EXPECT_EQ(catalog.err, "离线模式：不连接 " + one_off + "\n");
  // Covers everything so far, including adding and removing the mirrors: none of it may have
  // reached the server.
  EXPECT_EQ(server_.total_requests(), 0u);
  EXPECT_EQ(run(home, {"offline", "off"}).exit_code, 0);
  EXPECT_EQ(run(home, {"app-update", "check", "--json"}).out, "null\n");
  // The same "null" as in offline mode, but this time the server was asked, which shows that
  // switching offline off took effect.
  EXPECT_EQ(server_.request_count("/download/varnel/updates/latest.json"), 1u);
}

// Three homes play three machines: `studio` fills the folder, `mac` installs from it over HTTPS,
// and `room` installs from it on disk without a connection.
TEST_F(MirrorVerbsTest, ASyncedFolderServesInstallsOverHttpsAndFromDisk) {
  const fs::path folder = dir_ / "mirror";
  const fs::path studio = dir_ / "studio";
  auto synced = run(studio, {"mirror", "sync", folder.string(), "--all", "--json"});
  ASSERT_EQ(synced.exit_code, 0) << synced.err;
  const auto fetched = json::parse(synced.out)["fetched"];
  // A search and not an equality check, because `--all` also fetches the sample packages of the
  // demo catalog.
  EXPECT_NE(std::find(fetched.begin(), fetched.end(), "wood"), fetched.end()) << synced.out;
  EXPECT_EQ(read_file(folder / mirror_relative_path(wood_sha_)), wood_bytes_);
  // The catalog in the folder must match the cached one byte for byte, or the signature file
  // copied beside it would no longer fit.
  EXPECT_EQ(read_file(folder / "catalogs" / "materials.json"),
            read_file(studio / ".local/share/com.varnel/catalog/materials.json"));
  EXPECT_TRUE(fs::is_regular_file(folder / "catalogs" / "materials.json.minisig"));
  EXPECT_EQ(server_.request_count(kWood), 1u);

  // Again: nothing is missing, nothing is fetched.
  auto again = run(studio, {"mirror", "sync", folder.string(), "--items", "wood", "--json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // An item already in the folder is reported under `present`, not `fetched`. The counter has not
  // been reset since the first sync, so 1 below means that this run added no request.
  EXPECT_EQ(json::parse(again.out)["present"], json({"wood"}));
  EXPECT_EQ(server_.request_count(kWood), 1u);
  auto unknown = run(studio, {"mirror", "sync", folder.string(), "--items", "nope"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "nope：目录中没有可下载的安装包\n");

  // The folder behind a static HTTPS server: the vendor is not asked for the package.
  serve_folder(folder, "/studio-mirror");
  // The sync itself fetched the package from the vendor path. Clearing the counts here makes the
  // checks below speak of the install alone.
  server_.reset_counts();
  const fs::path mac = dir_ / "mac";
  ASSERT_EQ(run(mac, {"mirrors", "add", server_.url("/studio-mirror")}).exit_code, 0);
  auto installed = run(mac, {"install", "wood", "--json"});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  // One server plays both vendor and mirror, and only the path tells them apart: no request for
  // the vendor's path and one for the mirror's means the mirror delivered the package.
  EXPECT_EQ(server_.request_count(kWood), 0u);
  EXPECT_EQ(server_.request_count("/studio-mirror/" + mirror_relative_path(wood_sha_)), 1u);
  EXPECT_TRUE(fs::exists(installed_wood(mac)));
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  bool named = false;
  for (const auto& event : json_lines(installed)) {
    // `is_object` comes first because `value` throws on JSON that is not an object. Each
    // downloading event overwrites `named`, so the last one decides.
    if (event.is_object() && event.value("status", "") == "downloading") {
      named = event["mirror"] == host;
    }
  }
  EXPECT_TRUE(named) << installed.out;
  // The task row keeps where the package came from, for a page that reads it again.
  auto status = run(mac, {"status", "--json"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(json::parse(status.out)["downloads"][0]["mirror"], host) << status.out;

  // Offline: the catalog from the cache, no connection; the package only from disk.
  server_.reset_counts();
  const fs::path room = dir_ / "room";
  // Listing while online fills this home's catalog cache, which the offline runs below depend on.
  // The counts are cleared afterwards, so the total at the end covers the offline steps alone.
  ASSERT_EQ(run(room, {"list"}).exit_code, 0);
  server_.reset_counts();
  // The item is known from the cached catalog, as the display name in the message shows, but no
  // mirror is set up yet and the package cannot be had.
  auto missing = run(room, {"install", "wood", "--offline"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "wood：离线模式：缺少安装包 木纹材质\n");
  ASSERT_EQ(run(room, {"mirrors", "add", "file://" + folder.string()}).exit_code, 0);
  auto offline = run(room, {"--offline", "install", "wood"});
  ASSERT_EQ(offline.exit_code, 0) << offline.err;
  EXPECT_NE(offline.out.find("来自镜像 " + folder.string()), std::string::npos) << offline.out;
  EXPECT_TRUE(fs::exists(installed_wood(room)));
  EXPECT_EQ(server_.total_requests(), 0u);
}

TEST_F(MirrorVerbsTest, ALockFileSyncsAndExportsExactlyItsPackages) {
  // The stale lock gets the right size as well, so it differs from the current one in version and
  // digest alone.
  const auto lock_file = [&](const std::string& name, const std::string& version,
                             const std::string& sha256) {
    fs::path file = dir_ / name;
    qelmar::test::write_file(file, json{{"lock_version", 1},
                                        {"items",
                                         {{{"id", "wood"},
                                           {"version", version},
                                           {"sha256", sha256},
                                           {"size", wood_bytes_.size()},
                                           {"catalog_role", "materials"}}}}}
                                       .dump());
    return file;
  };
  // The lock holds the digest in lower case while the catalog lists it in upper case, so the sync
  // below succeeds only if the comparison ignores case.
  const fs::path current = lock_file("current.lock.json", "1.0.0", wood_sha_);
  const fs::path studio = dir_ / "studio";

  // Exactly the lock's items: the demo catalog's other packages stay out.
  const fs::path folder = dir_ / "mirror";
  auto synced =
      run(studio, {"mirror", "sync", folder.string(), "--lock", current.string(), "--json"});
  ASSERT_EQ(synced.exit_code, 0) << synced.err;
  EXPECT_EQ(json::parse(synced.out)["fetched"], json({"wood"}));
  EXPECT_EQ(read_file(folder / mirror_relative_path(wood_sha_)), wood_bytes_);
  // The iterator also visits the two-digit folders between "sha256" and the packages, so only
  // regular files are added up. One package gives 1, whatever folders surround it.
  std::size_t packages = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder / "sha256")) {
    packages += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(packages, 1u);
  const fs::path bundle = dir_ / "locked.qelmarbundle";
  auto exported =
      run(studio, {"bundle", "export", bundle.string(), "--lock", current.string(), "--json"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(json::parse(exported.out)["items"], json({"wood"}));

  // A lock whose package the catalog no longer offers, or no lock at all, fetches and writes
  // nothing.
  const std::string gone(64, 'c');
  const fs::path stale = lock_file("stale.lock.json", "0.9.0", gone);
  server_.reset_counts();
  const fs::path other = dir_ / "other";
  struct Refusal {
    std::vector<std::string> args;
    std::string error;
  };
  // Both the sync target and the bundle's path lie in `other`, which does not exist beforehand.
  // One check after the loop can thus show that none of the refused runs wrote there.
  for (const auto& [args, error] : std::vector<Refusal>{
           {{"mirror", "sync", other.string(), "--lock", stale.string()},
            "wood：目录已不再提供锁定的版本 0.9.0（SHA-256 cccccccccccc…）\n"},
           {{"bundle", "export", (other / "b.qelmarbundle").string(), "--lock", stale.string()},
            "wood：目录已不再提供锁定的版本 0.9.0（SHA-256 cccccccccccc…）\n"},
           {{"mirror", "sync", other.string(), "--lock", (dir_ / "none.json").string()},
            (dir_ / "none.json").string() + "：锁定文件不存在\n"},
       }) {
    auto refused = run(dir_ / "fresh", args);
    EXPECT_EQ(refused.exit_code, 1) << args[0];
    EXPECT_EQ(refused.err, error);
  }
  EXPECT_FALSE(fs::exists(other));
  // Only the package's path is checked, not the total: a home without a cached catalog may have to
  // fetch one before it can compare the lock with it.
  EXPECT_EQ(server_.request_count(kWood), 0u);
}

// A tar file of (name, bytes) entries, written with libarchive.
void write_tar(const fs::path& file,
               const std::vector<std::pair<std::string, std::string>>& entries) {
  archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  // A failed ASSERT leaves this function but not the test that called it; the failure is recorded
  // and the caller goes on. gtest allows ASSERT only in functions returning void, so the return
  // type has to stay as it is.
  ASSERT_EQ(archive_write_open_filename(writer, file.c_str()), ARCHIVE_OK);
  for (const auto& [name, bytes] : entries) {
    archive_entry* entry = archive_entry_new();
    // Names are written as given and entries in the order given, so a caller can produce an entry
    // such as "../evil.sh" or put a good package ahead of a bad entry.
    archive_entry_set_pathname(entry, name.c_str());
    // The size has to be known before the header is written, since it is stored there and bounds
    // the data that follows. The write returns the number of bytes taken, hence the comparison
    // with the full size.
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    EXPECT_EQ(archive_write_data(writer, bytes.data(), bytes.size()),
              static_cast<la_ssize_t>(bytes.size()));
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and whatever is still buffered; the file is not complete
  // before this.
  archive_write_close(writer);
  archive_write_free(writer);
}

TEST_F(MirrorVerbsTest, ABundleInstallsOnAMachineThatCannotConnect) {
  const fs::path bundle = dir_ / "out" / "studio.qelmarbundle";
  // Nothing has created the "out" folder, so the export has to make the parent of its target
  // itself.
  auto exported = run(dir_ / "studio", {"bundle", "export", bundle.string(), "--items", "wood"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(server_.request_count(kWood), 1u);

  // The vendor's address is a closed port: any attempt to connect would fail the install.
  const std::string closed = "127.0.0.1:1";
  const fs::path room = dir_ / "room";
  auto imported = run(room, {"bundle", "import", bundle.string(), "--json"}, closed);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  // Packages are reported by lower-case digest and catalogs by role, not by file name. Comparing
  // the whole object also shows that nothing else was imported and no note was raised.
  EXPECT_EQ(
      json::parse(imported.out),
      (json{{"packages", {wood_sha_}}, {"catalogs", {"materials"}}, {"notes", json::array()}}));
  auto installed = run(room, {"install", "wood"}, closed);
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_TRUE(fs::exists(installed_wood(room)));
  // Installed from the package store itself: no mirror delivered it.
  auto status = run(room, {"status", "--json"}, closed);
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_TRUE(json::parse(status.out)["downloads"][0]["mirror"].is_null()) << status.out;

  // The same bundle again changes nothing and is no rollback.
  auto again = run(room, {"bundle", "import", bundle.string()}, closed);
  // A catalog of the same version as the accepted one passes without a word; only a lower version
  // counts as going back.
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.err, "");
}

// Traced with strace: each package reaches the disk before it is named in the store, and the
// folder it is named in is flushed after the rename, before the import says it is done.
TEST_F(MirrorVerbsTest, AnImportFlushesEachPackageAndItsNameBeforeItSaysItIsDone) {
  const fs::path strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed";
  const fs::path bundle = dir_ / "studio.qelmarbundle";
  ASSERT_EQ(
      run(dir_ / "studio", {"bundle", "export", bundle.string(), "--items", "wood"}).exit_code, 0);

  const fs::path room = dir_ / "room";
  const fs::path trace = dir_ / "trace.txt";
  // `run` cannot put another program in front of the driver, so the same setup is repeated here
  // and strace is placed before the driver's own arguments.
  DriverSetup setup = driver_setup(server_, dir_ / "bundle", "none");
  setup.vendor = "127.0.0.1:1";
  // `-y` prints the path behind each file descriptor, without which an fsync line would not say
  // what was flushed. `-f` follows threads and child processes and puts the process id first,
  // which is why the searches below look for " fsync(" with a leading space. `-o` keeps the trace
  // out of the child's own output.
  std::vector<std::string> argv{strace.string(),
                                "-f",
                                "-y",
                                "-qq",
                                "-s",
                                "4096",
                                "-o",
                                trace.string(),
                                "-e",
                                "trace=fsync,fdatasync,rename,renameat,renameat2"};
  for (auto& word : driver_argv(setup, {"bundle", "import", bundle.string()})) argv.push_back(word);
  // LeakSanitizer cannot run under ptrace.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  // Options already set are kept and `detect_leaks=0` goes last, so that it wins over an earlier
  // value. For example, "halt_on_error=1" becomes "halt_on_error=1:detect_leaks=0"; with nothing
  // set, it stands alone.
  const auto imported = qelmar::test::run_child(
      argv,
      qelmar::test::child_environment(
          {"HOME=" + room.string(), "QELMAR_CLI_DRIVER_CATALOG_KEYS=" + key_.public_key_line(),
           "ASAN_OPTIONS=" + (sanitizer != nullptr ? std::string(sanitizer) + ":" : "") +
               "detect_leaks=0"}));
  ASSERT_EQ(imported.exit_code, 0) << imported.err;

  const fs::path stored =
      room / ".local/share/com.varnel/downloads/mirror" / mirror_relative_path(wood_sha_);
  ASSERT_TRUE(fs::exists(stored));
  std::vector<std::string> lines;
  {
    std::istringstream in(read_file(trace));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // Gives the index of the first matching line at or after `from`, or nothing if there is none.
  // Indexes follow the order of the trace, so comparing two of them compares which call came
  // first.
  const auto first = [&](const std::function<bool(const std::string&)>& matches,
                         std::size_t from = 0) -> std::optional<std::size_t> {
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (matches(lines[i])) return i;
    }
    return std::nullopt;
  };
  // Counts only a flush that returned 0. The path has to fill the angle brackets completely, so
  // flushing a file inside a folder does not pass for flushing the folder itself.
  const auto is_flush_of = [](const std::string& line, const std::string& path) {
    return (line.find(" fsync(") != std::string::npos ||
            line.find(" fdatasync(") != std::string::npos) &&
           line.find("<" + path + ">") != std::string::npos && line.ends_with("= 0");
  };
  const auto renamed = first([&](const std::string& line) {
    return line.find("rename") != std::string::npos &&
           line.find("\"" + stored.string() + "\"") != std::string::npos;
  });
  ASSERT_TRUE(renamed) << "no rename into " << stored;
  // The staged file is the rename's source: its name ends in the digest.
  const auto file_flush = first([&](const std::string& line) {
    return (line.find(" fsync(") != std::string::npos ||
            line.find(" fdatasync(") != std::string::npos) &&
           line.find("/" + wood_sha_ + ">") != std::string::npos;
  });
  ASSERT_TRUE(file_flush) << "the package is never flushed";
  EXPECT_LT(*file_flush, *renamed) << "the package is flushed only after it is named";
  EXPECT_TRUE(first(
      [&](const std::string& line) { return is_flush_of(line, stored.parent_path().string()); },
      *renamed + 1))
      << "the folder holding the package's name is not flushed after the rename";

  // The catalogs' names too, once all are written into the cache.
  const fs::path catalogs = room / ".local/share/com.varnel/catalog";
  const auto catalog_renamed = first([&](const std::string& line) {
    return line.find("rename") != std::string::npos &&
           line.find("\"" + (catalogs / "materials.json").string() + "\"") != std::string::npos;
  });
  ASSERT_TRUE(catalog_renamed) << "no rename into " << catalogs;
  // Again only a flush later than the rename counts. It is the cache folder that must be flushed,
  // because the new name is an entry in that folder and not part of the catalog file.
  EXPECT_TRUE(first([&](const std::string& line) { return is_flush_of(line, catalogs.string()); },
                    *catalog_renamed + 1))
      << "the cache folder is not flushed after the catalogs are renamed into it";
}

// A catalog's version is recorded only once the catalog is in the cache: an import cut before
// (here, a cache that cannot be written) leaves no record newer than the cached catalog, which
// would refuse it as a rollback.
TEST_F(MirrorVerbsTest, AnImportRecordsACatalogsVersionOnlyOnceTheCatalogIsCached) {
  const fs::path bundle = dir_ / "studio.qelmarbundle";
  ASSERT_EQ(
      run(dir_ / "studio", {"bundle", "export", bundle.string(), "--items", "wood"}).exit_code, 0);
  const fs::path room = dir_ / "room";
  const fs::path app_data = room / ".local/share/com.varnel";
  // A folder with something in it stands where the catalog file should go, so renaming a file onto
  // that path fails. Unlike taking away write permission, this also works when the tests run as
  // root.
  const fs::path blocker = app_data / "catalog" / "materials.json" / "blocker";
  fs::create_directories(blocker);
  // Opens the state database anew on each call and so reads what the finished child process left
  // there. An empty result means that no version has been recorded for the role.
  const auto recorded = [&]() -> std::optional<std::uint64_t> {
    auto ratchet = VersionRatchet::open(app_data / "state.sqlite");
    EXPECT_TRUE(ratchet) << ratchet.error();
    auto highest = ratchet->highest_of_role("materials");
    EXPECT_TRUE(highest) << highest.error();
    return *highest;
  };

  auto blocked = run(room, {"bundle", "import", bundle.string()}, "127.0.0.1:1");
  EXPECT_NE(blocked.exit_code, 0);
  EXPECT_EQ(recorded(), std::nullopt);

  // Removes the "materials.json" folder itself, not just the blocker inside it, so that the path
  // is free for the file.
  fs::remove_all(blocker.parent_path());
  // The same bundle has to go through now: the failed attempt must have left nothing behind that
  // stands in its way.
  auto imported = run(room, {"bundle", "import", bundle.string()}, "127.0.0.1:1");
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_TRUE(recorded().has_value());
  EXPECT_TRUE(fs::is_regular_file(app_data / "catalog" / "materials.json"));
}

TEST_F(MirrorVerbsTest, APackageChangedInTheStoreAfterTheImportIsNotInstalledButFetchedAgain) {
  const fs::path bundle = dir_ / "studio.qelmarbundle";
  ASSERT_EQ(
      run(dir_ / "studio", {"bundle", "export", bundle.string(), "--items", "wood"}).exit_code, 0);
  const fs::path room = dir_ / "room";
  ASSERT_EQ(run(room, {"bundle", "import", bundle.string()}, "127.0.0.1:1").exit_code, 0);

  // Same size, one byte different: only reading the bytes can tell.
  const fs::path stored =
      room / ".local/share/com.varnel/downloads/mirror" / mirror_relative_path(wood_sha_);
  std::string bytes = read_file(stored);
  // Makes sure the import stored the package intact, so that the refusal below can only be due to
  // the byte changed next.
  ASSERT_EQ(bytes, wood_bytes_);
  // XOR with a value other than zero changes the byte whatever it was, and the length stays the
  // same.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
  qelmar::test::write_file(stored, bytes);

  // Offline no other source holds the right bytes: refused, nothing installed.
  const auto before = server_.request_count(kWood);
  auto refused = run(room, {"--offline", "install", "wood"}, "127.0.0.1:1");
  EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
  EXPECT_FALSE(fs::exists(installed_wood(room)));
  EXPECT_EQ(server_.request_count(kWood), before);

  // Online the package comes from the catalog's address and replaces the changed copy.
  auto installed = run(room, {"install", "wood"}, "127.0.0.1:1");
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(server_.request_count(kWood), before + 1);
  EXPECT_TRUE(fs::exists(installed_wood(room)));
  EXPECT_EQ(read_file(stored), wood_bytes_);
}

TEST_F(MirrorVerbsTest, BadBundlesAreRefusedBeforeAnythingIsCopied) {
  // One proper export supplies the material for the bad bundles: its bytes for the truncated one,
  // and the studio's cached catalog for those assembled by hand.
  const fs::path good = dir_ / "good.qelmarbundle";
  ASSERT_EQ(run(dir_ / "studio", {"bundle", "export", good.string(), "--items", "wood"}).exit_code,
            0);
  const std::string whole = read_file(good);
  const std::string package = "sha256/" + wood_sha_.substr(0, 2) + "/" + wood_sha_;
  const std::string catalog =
      read_file(dir_ / "studio/.local/share/com.varnel/catalog/materials.json");
  // Role, version and expiry sit in the signature's comment, not in the catalog. The cases below
  // can therefore vary them while the catalog's bytes stay the same. The default expiry lies far
  // ahead, so a case that does not set one cannot fail for that reason.
  const auto signed_by = [&](const qelmar::test::TestSigningKey& key, const std::string& role,
                             std::uint64_t version,
                             std::string_view expires = "2099-01-01T00:00:00Z") {
    return key.sign(catalog, qelmar::test::TestSigningKey::comment(role, version, expires));
  };
  // Its public key is not passed to any run, so its signatures are well formed but made with a key
  // the driver does not accept.
  qelmar::test::TestSigningKey stranger;

  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string error;  // the start of the refusal
  };
  const std::vector<Case> cases = {
      {"truncated",
       [&](const fs::path& f) { qelmar::test::write_file(f, whole.substr(0, whole.size() / 2)); },
       "离线包无法导入：离线包已损坏或不完整"},
      {"not an archive",
       [&](const fs::path& f) { qelmar::test::write_file(f, "just some words\n"); },
       "离线包无法导入：不是离线包"},
      {"outside the layout",
       [&](const fs::path& f) {
         // The sound package comes first, so an importer that stored entries while still reading
         // would have left it behind by the time it met the bad one.
         write_tar(f, {{package, wood_bytes_}, {"../evil.sh", "x"}});
       },
       "离线包无法导入：含有不在布局中的条目：../evil.sh"},
      {"digest not matching its name",
       [&](const fs::path& f) {
         // One byte more than the original: the entry's name fits the layout, but the contents no
         // longer give the digest in it.
         write_tar(f, {{package, wood_bytes_ + "x"}});
       },
       "离线包无法导入：安装包与其名称不符：" + package},
      {"untrusted key",
       [&](const fs::path& f) {
         write_tar(f, {{package, wood_bytes_},
                       {"catalogs/materials.json", catalog},
                       {"catalogs/materials.json.minisig", signed_by(stranger, "materials", 4)}});
       },
       "离线包无法导入：catalogs/materials.json：目录签名无效"},
      {"two catalogs for one role",
       [&](const fs::path& f) {
         // The file names say nothing about the role; the clash comes from the signatures, which
         // both name "materials". Versions 4 and 5 differ, yet the import refuses the bundle and
         // does not pick the newer one.
         write_tar(f, {{"catalogs/a.json", catalog},
                       {"catalogs/a.json.minisig", signed_by(key_, "materials", 4)},
                       {"catalogs/b.json", catalog},
                       {"catalogs/b.json.minisig", signed_by(key_, "materials", 5)},
                       {package, wood_bytes_}});
       },
       "离线包无法导入：两份目录用途相同（materials）"},
      {"expired without --allow-expired",
       [&](const fs::path& f) {
         write_tar(f, {{"catalogs/materials.json", catalog},
                       {"catalogs/materials.json.minisig",
                        signed_by(key_, "materials", 4, "2001-01-01T00:00:00Z")}});
       },
       "离线包无法导入：catalogs/materials.json：目录已过期（2001-01-01T00:00:00Z）"},
  };
  for (const auto& c : cases) {
    const fs::path file = dir_ / (c.name + ".qelmarbundle");
    c.make(file);
    // Each case has its own home, so neither an accepted version nor a stored file can carry over
    // from one case to the next.
    const fs::path home = dir_ / ("home-" + c.name);
    auto refused = run(home, {"bundle", "import", file.string()}, "127.0.0.1:1");
    EXPECT_EQ(refused.exit_code, 1) << c.name;
    EXPECT_TRUE(refused.err.starts_with(c.error)) << c.name << ": " << refused.err;
    // Exactly one line of output: the first problem ends the import and nothing further is
    // printed.
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_TRUE(taken_in(home).empty()) << c.name;
  }

  // An expired catalog is taken with --allow-expired, and says so; an older one than the
  // accepted is left out and the newer stays.
  const fs::path home = dir_ / "home-ratchet";
  const fs::path expired = dir_ / "expired.qelmarbundle";
  write_tar(expired, {{"catalogs/materials.json", catalog},
                      {"catalogs/materials.json.minisig",
                       signed_by(key_, "materials", 7, "2001-01-01T00:00:00Z")}});
  auto taken = run(home, {"bundle", "import", expired.string(), "--allow-expired"}, "127.0.0.1:1");
  ASSERT_EQ(taken.exit_code, 0) << taken.err;
  EXPECT_EQ(
      taken.err,
      "catalogs/materials.json：目录已过期（2001-01-01T00:00:00Z），已按 --allow-expired 导入\n");
  const fs::path older = dir_ / "older.qelmarbundle";
  write_tar(older, {{"catalogs/materials.json", catalog},
                    {"catalogs/materials.json.minisig", signed_by(key_, "materials", 6)},
                    {package, wood_bytes_}});
  // An older catalog does not fail the import. The run exits with 0, explains itself on stderr so
  // that the JSON on stdout stays readable, and still takes in the package from the same bundle.
  auto kept = run(home, {"bundle", "import", older.string(), "--json"}, "127.0.0.1:1");
  ASSERT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_EQ(kept.err, "catalogs/materials.json：目录版本回退（6 < 7），保留已接受的较新目录\n");
  EXPECT_EQ(json::parse(kept.out)["catalogs"], json::array());
  EXPECT_EQ(json::parse(kept.out)["packages"], json({wood_sha_}));
  // Both bundles hold the same catalog bytes, so the catalog file cannot show which one was kept.
  // The version in the signature's comment can.
  EXPECT_NE(
      read_file(home / ".local/share/com.varnel/catalog/materials.json.minisig").find("version=7"),
      std::string::npos);
}

}  // namespace
}  // namespace qelmar::desktop::test
