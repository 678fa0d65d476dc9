// bootstrap and load_catalog through the real dispatcher against a loopback vendor server.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "desktop/catalog/demo_catalog.hpp"
#include "desktop/catalog/latest_releases.hpp"
#include "desktop/startup_work.hpp"
#include "desktop/tests/shell/shell_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar::desktop::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds that trust no catalog key say so at the end of the label.
constexpr std::string_view kOffline =
    "内置演示目录 · Qelmar版本源暂不可用 · 素材目录暂不可用 · 目录未签名";
// The parts stand in a fixed order: release manifest, plugin catalog, 3ds Max catalog, materials
// catalog, signature. The opening part depends on the manifest: it says 内置插件目录 once row 1 is
// resolved and 内置演示目录 otherwise.
constexpr std::string_view kAllReached =
    "内置插件目录 · Qelmar版本源已同步 · 在线插件目录已同步 · 在线 3ds Max 目录已同步 · "
    "在线素材目录已同步 · 目录未签名";

constexpr std::string_view kRbzPath = "/download/su/Qelmar全景导出器_V1.0.rbz";
constexpr std::string_view kPhotoshopZip = "/download/tolvik/Qelmar-macOS-1.9.50.zip";

// Name, URL and install name all derive from the id, so items with different ids cannot clash over
// an install folder. The braced pairs become a JSON object because each one starts with a string.
json item(std::string id, std::string kind, std::string format, std::string host,
          const std::string& url_base) {
  return json{{"id", id},
              {"name", "名称 " + id},
              {"kind", kind},
              {"format", format},
              {"host", host},
              {"version", "2.0.0"},
              {"download_url", url_base + "/download/" + id + ".zip"},
              {"sha256", std::string(64, 'a')},
              {"size_bytes", 10},
              {"install_name", id}};
}

// The items as a vector: a braced list of one json would initialise a json parameter by copy
// under clang (an object) and as a one-element array under GCC.
json catalog(const std::vector<json>& items, json previews = json::object()) {
  // json(items) in parentheses turns the vector into an array, so an empty vector still gives [].
  // The default for previews is an object, so preview_urls is {} and not null.
  return json{{"schema_version", 1}, {"preview_urls", previews}, {"items", json(items)}};
}

// Keeps the order of the rows and any duplicates, so comparing with a list also checks the merge
// order. If bootstrap failed and handed back null, the lookup throws and the test fails there.
std::vector<std::string> ids(const ordered_json& payload) {
  std::vector<std::string> out;
  for (const auto& i : payload["catalog"]["items"]) out.push_back(i["id"]);
  return out;
}

// Tests call serve_everything first and then serve single paths again to spoil or vary one source;
// the later document is the one the server answers with.
class CatalogAssemblyTest : public ShellTest {
 protected:
  // The port is read at the time of the call, so addresses written into the served documents lead
  // back to this test's own server.
  std::string base() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }

  void serve_json(const std::string& path, const json& document) {
    server_.serve_bytes(path, document.dump(), {.content_type = "application/json"});
  }

  // The manifest of demo row 1 and the three remote catalogs, each with one item of its kind.
  void serve_everything() {
    // The served package and the manifest's sizeBytes come from the same buffer, so they agree.
    // The manifest's digest does not belong to these bytes: resolving a release takes the
    // manifest's word and does not compare it with the package.
    auto bytes = demo_sample_bytes(kPhotoshopZip);
    server_.serve_bytes(std::string(kPhotoshopZip), bytes);
    serve_json("/download/tolvik/installer.json",
               json{{"schema", "varnel-installer/v1"},
                    {"version", "1.9.50"},
                    {"macos",
                     {{"downloadUrl", base() + std::string(kPhotoshopZip)},
                      {"sha256", std::string(64, 'b')},
                      {"sizeBytes", bytes.size()}}}});
    serve_json("/download/su/plugins.json",
               catalog({item("su-extra", "plugin", "rbz_plugin", "sketchup", base())}));
    serve_json("/download/3dmax/plugins.json",
               catalog({item("max-extra", "plugin", "zip_directory", "3dsmax", base())}));
    serve_json("/download/varnel/materials.json",
               catalog({item("wood", "asset", "zip_asset", "photoshop", base())}));
  }

  // A failure is recorded without ending the test, and the caller gets a null payload. error() is
  // evaluated only when the expectation fails, since gtest skips the streamed message otherwise.
  ordered_json bootstrap(bool force) {
    auto result = invoke("bootstrap", {{"forceRefresh", force}});
    EXPECT_TRUE(result) << result.error();
    return result ? *result : ordered_json();
  }
};

TEST_F(CatalogAssemblyTest, OfflineFirstStartAnswersTheFourDemoRowsUnresolved) {
  use_vendor(offline_vendor());
  auto payload = bootstrap(true);

  // ordered_json iterates in insertion order, so this pins the order in which the page receives
  // the keys. A plain json would sort them and put catalog_warnings directly after catalog.
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"catalog", "hosts", "platform", "source",
                                            "catalog_warnings", "task_statuses"}));
  // The page's preview data carries the same table (its unit tests read the same file).
  std::ifstream expected(QELMAR_TASK_STATUSES_JSON);
  EXPECT_EQ(payload["task_statuses"], ordered_json::parse(expected));
  EXPECT_EQ(ids(payload), (std::vector<std::string>{"tolvik", "demo-assets", "su-panorama-exporter",
                                                    "3dsmax-panorama-exporter"}));
  // An unresolved row still has the key, with null as its value.
  EXPECT_TRUE(payload["catalog"]["items"][0]["latest_release"].is_null());
  EXPECT_EQ(payload["source"], kOffline);
  EXPECT_EQ(payload["platform"], "macos");
  // Every host with its floor year; 3ds Max with the refusal of its plugins.
  const ordered_json hosts = ordered_json::parse(R"([
    {"id":"photoshop","name":"Photoshop","floorYear":2025,"minYearKey":"min_photoshop_year",
     "maxYearKey":"max_photoshop_year","installations":[],"refusal":null,"refusalLabel":null},
    {"id":"sketchup","name":"SketchUp","floorYear":2021,"minYearKey":"min_sketchup_year",
     "maxYearKey":"max_sketchup_year","installations":[],"refusal":null,"refusalLabel":null},
    {"id":"3dsmax","name":"3ds Max","floorYear":2024,"minYearKey":"min_3dsmax_year",
     "maxYearKey":"max_3dsmax_year","installations":[],
     "refusal":"3ds Max 插件仅支持 Windows，macOS 无法安装","refusalLabel":"仅支持 Windows"}])");
  // Equality of ordered_json counts the order of keys too, so moving a field within a host entry
  // fails here.
  EXPECT_EQ(payload["hosts"], hosts);
  // A fetch that failed must leave no cache file, or a later unforced start could take it for a
  // fresh catalog.
  EXPECT_FALSE(fs::exists(app_data() / "catalog" / "plugins.json"));
}

// None of the catalogs is served here, so the four rows are the built-in ones. Their addresses
// show which parts follow the configured vendor host.
TEST_F(CatalogAssemblyTest, DemoRowsCarryTheSamplePackagesAndTheVendorHost) {
  auto payload = bootstrap(false);
  const auto& rows = payload["catalog"]["items"];
  // Must be fatal: the lines below index rows 0 to 3.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["latest_manifest_url"], base() + "/download/tolvik/installer.json");
  // This row keeps a fixed host under .invalid, a top-level domain reserved so that it does not
  // resolve. It is marked coming_soon and does not follow the vendor host.
  EXPECT_NE(rows[1]["download_url"].get<std::string>().find("demo.qelmar.invalid"),
            std::string::npos);
  EXPECT_EQ(rows[1]["coming_soon"], true);
  EXPECT_EQ(rows[2]["download_url"], base() + std::string(kRbzPath));
  // Size and digest describe the sample package itself. A SHA-256 digest is 32 bytes, hence 64 hex
  // digits.
  EXPECT_EQ(rows[2]["size_bytes"], demo_sample_bytes(kRbzPath).size());
  EXPECT_EQ(rows[2]["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(rows[3]["host"], "3dsmax");
}

TEST_F(CatalogAssemblyTest, AllSourcesReachedMergeInOrderAndWriteTheCaches) {
  serve_everything();
  auto payload = bootstrap(true);
  EXPECT_EQ(payload["source"], kAllReached);
  // The four demo rows keep their places, and new items follow in the order of the catalogs:
  // plugins, 3ds Max, materials.
  EXPECT_EQ(ids(payload), (std::vector<std::string>{"tolvik", "demo-assets", "su-panorama-exporter",
                                                    "3dsmax-panorama-exporter", "su-extra",
                                                    "max-extra", "wood"}));
  const auto& release = payload["catalog"]["items"][0]["latest_release"];
  EXPECT_EQ(release["version"], "1.9.50");
  EXPECT_EQ(release["manifest_url"], base() + "/download/tolvik/installer.json");
  // One cache file for each remote catalog. The manifest has none, which is why it is asked again
  // below.
  for (auto name : {"plugins.json", "3dsmax-plugins.json", "materials.json"}) {
    EXPECT_TRUE(fs::is_regular_file(app_data() / "catalog" / name)) << name;
  }

  // Unforced and within six hours: the caches answer, the catalogs are not asked again; the
  // manifest is asked on every call.
  server_.reset_counts();
  EXPECT_EQ(bootstrap(false)["source"], kAllReached);
  // The counts were reset after the forced call, so a single request would show here. The label
  // checked above is the same as after a real fetch: a catalog answered from a fresh cache counts
  // as synced.
  EXPECT_EQ(server_.request_count("/download/su/plugins.json"), 0u);
  EXPECT_EQ(server_.request_count("/download/tolvik/installer.json"), 1u);
}

// The window assembles its first forced bootstrap while the web engine starts: the page gets
// exactly what it would have got by asking then, once; every later call does the work anew.
TEST_F(CatalogAssemblyTest, StartupWorkAnswersTheFirstForcedBootstrapOnceAsAskingWould) {
  serve_everything();
  // Uses the same data folder and vendor as the bootstrap command, so the two payloads can be
  // compared whole.
  StartupWork work(ShellContext{.app_data_dir = app_data(), .vendor = server_vendor()});
  work.wait_for_recovery();
  auto early = work.take_first_bootstrap();
  // There are two layers: the outer value is empty when there is nothing to take, and the inner
  // one holds either the payload or an error.
  ASSERT_TRUE(early && *early) << (early ? early->error() : "nothing");
  // Checked before bootstrap(true) runs, because that call writes the same caches and would hide a
  // startup that wrote none.
  EXPECT_TRUE(fs::exists(app_data() / "catalog" / "materials.json"));
  const ordered_json asked_now = bootstrap(true);
  EXPECT_EQ(to_json(**early), asked_now);
  EXPECT_EQ(asked_now["source"], kAllReached);
  // The first take used the payload up, and the command run in between does not put a new one in
  // its place.
  EXPECT_FALSE(work.take_first_bootstrap());

  // Needs a data folder of its own. A forced refresh falls back to cached catalogs, so with the
  // caches written above the label would name them as synced instead of matching kOffline.
  StartupWork offline(
      ShellContext{.app_data_dir = home_.path() / "other", .vendor = offline_vendor()});
  auto refused = offline.take_first_bootstrap();
  ASSERT_TRUE(refused && *refused);
  EXPECT_EQ(to_json(**refused)["source"], kOffline);
}

TEST_F(CatalogAssemblyTest, AWrongKindRejectsOneCatalogWholeWhileTheOthersMerge) {
  serve_everything();
  // The first item is valid by itself. The asset beside it is of the wrong kind for this catalog,
  // and that costs su-extra its place too.
  serve_json("/download/su/plugins.json",
             catalog({item("su-extra", "plugin", "rbz_plugin", "sketchup", base()),
                      item("stray-asset", "asset", "zip_asset", "photoshop", base())}));
  auto payload = bootstrap(true);
  // A rejected plugin catalog just drops its part from the label, whereas a rejected materials
  // catalog puts 素材目录暂不可用 there, as the second half of the test shows.
  EXPECT_EQ(payload["source"],
            "内置插件目录 · Qelmar版本源已同步 · 在线 3ds Max 目录已同步 · 在线素材目录已同步 · "
            "目录未签名");
  EXPECT_EQ(ids(payload),
            (std::vector<std::string>{"tolvik", "demo-assets", "su-panorama-exporter",
                                      "3dsmax-panorama-exporter", "max-extra", "wood"}));

  // A materials item with a plugin's id rejects the materials catalog.
  serve_json("/download/varnel/materials.json",
             catalog({item("wood", "asset", "zip_asset", "photoshop", base()),
                      item("max-extra", "asset", "zip_asset", "photoshop", base())}));
  // The first call had accepted a materials catalog with wood in it, but that one is not brought
  // back when the new document is rejected.
  payload = bootstrap(true);
  EXPECT_TRUE(payload["source"].get<std::string>().ends_with(" · 素材目录暂不可用 · 目录未签名"));
  // max-extra is last because wood went with its catalog. The row is the plugin from the 3ds Max
  // catalog, not the asset that reused its id.
  EXPECT_EQ(ids(payload).back(), "max-extra");
}

TEST_F(CatalogAssemblyTest, ARemoteItemReplacesItsDemoRowInPlaceAndGivesPreviews) {
  serve_everything();
  // Has the id of the third demo row, which is what makes it a replacement and not a new item.
  auto replacement = item("su-panorama-exporter", "plugin", "rbz_plugin", "3dsmax", base());
  replacement["name"] = "远程版本";
  replacement["format"] = "zip_directory";  // any host is fine in the SketchUp catalog
  // The replacement stands between two new items, and su-new-b comes before su-new-a. The result
  // must keep the document's order for the new ones, without sorting, and move the replacement to
  // index 2.
  serve_json("/download/su/plugins.json",
             catalog({item("su-new-b", "plugin", "rbz_plugin", "sketchup", base()), replacement,
                      item("su-new-a", "plugin", "rbz_plugin", "sketchup", base())},
                     {{"tolvik", "https://img.example/tolvik.png"}}));
  auto payload = bootstrap(true);
  EXPECT_EQ(ids(payload), (std::vector<std::string>{"tolvik", "demo-assets", "su-panorama-exporter",
                                                    "3dsmax-panorama-exporter", "su-new-b",
                                                    "su-new-a", "max-extra", "wood"}));
  EXPECT_EQ(payload["catalog"]["items"][2]["name"], "远程版本");
  // Preview addresses are matched by item id across the merged list: tolvik is a demo row and not
  // an item of the catalog that names its picture.
  EXPECT_EQ(payload["catalog"]["items"][0]["preview_url"], "https://img.example/tolvik.png");
  EXPECT_EQ(payload["catalog"]["preview_urls"]["tolvik"], "https://img.example/tolvik.png");
}

TEST_F(CatalogAssemblyTest, ForcedRefreshFallsBackToAnOldCacheAndUnforcedDoesNot) {
  serve_everything();
  bootstrap(true);
  // Seven hours is past the six for which an unforced call accepts a cache.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(7);
  for (auto name : {"plugins.json", "3dsmax-plugins.json", "materials.json"}) {
    fs::last_write_time(app_data() / "catalog" / name, old);
  }
  // From here on no fetch can succeed, so whatever is beyond the demo rows comes from the cache
  // files.
  server_.stop();

  auto forced = bootstrap(true);
  // The three catalogs read as synced although they came from old caches. The manifest has no
  // cache, so the label opens as the demo catalog.
  EXPECT_EQ(forced["source"],
            "内置演示目录 · Qelmar版本源暂不可用 · 在线插件目录已同步 · 在线 3ds Max 目录已同步 · "
            "在线素材目录已同步 · 目录未签名");
  // Four demo rows and one item from each of the three caches.
  EXPECT_EQ(ids(forced).size(), 7u);

  // Running this after the forced call also shows that falling back does not renew the age of the
  // caches; otherwise they would pass as fresh here and give seven rows.
  auto unforced = bootstrap(false);
  EXPECT_EQ(unforced["source"], kOffline);
  EXPECT_EQ(ids(unforced).size(), 4u);
}

TEST_F(CatalogAssemblyTest, AManifestThatLeadsToPlainHttpLeavesRowOneUnresolved) {
  serve_everything();
  // The address asked first is https, so the scheme has to be checked again for the redirect's
  // target.
  server_.redirect("/download/tolvik/installer.json",
                   "http://127.0.0.1:" + std::to_string(server_.port()) + "/installer.json");
  auto payload = bootstrap(true);
  EXPECT_TRUE(payload["catalog"]["items"][0]["latest_release"].is_null());
  // Only the start is compared, since the redirect touches the manifest and not the three
  // catalogs.
  EXPECT_TRUE(
      payload["source"].get<std::string>().starts_with("内置演示目录 · Qelmar版本源暂不可用"));
}

TEST_F(CatalogAssemblyTest, OnlyHttpsManifestsAreAsked) {
  serve_everything();
  auto demo = demo_catalog(server_vendor().host);
  ASSERT_TRUE(demo) << demo.error();
  // resolve_latest_releases writes into the rows it is given, so each case starts from a new copy
  // of the demo items.
  auto items = demo->items;
  items[0].latest_manifest_url =
      "http://127.0.0.1:" + std::to_string(server_.port()) + "/download/tolvik/installer.json";
  EXPECT_FALSE(resolve_latest_releases(items, server_vendor()));
  EXPECT_FALSE(items[0].latest_release);
  // The manifest is served at this path, so a count of zero shows that the address was turned down
  // before any request.
  EXPECT_EQ(server_.request_count("/download/tolvik/installer.json"), 0u);

  items = demo->items;
  // The manifest address is valid again here; external delivery alone keeps the row from being
  // resolved.
  items[0].delivery = DeliveryMode::External;
  EXPECT_FALSE(resolve_latest_releases(items, server_vendor()));
  items = demo->items;
  // The unchanged rows do resolve, which ties the two refusals above to the one field that each of
  // them changed.
  EXPECT_TRUE(resolve_latest_releases(items, server_vendor()));
  EXPECT_EQ(items[0].latest_release->version, "1.9.50");
}

TEST_F(CatalogAssemblyTest, LoadCatalogReadsOneSourceAndResolvesItsManifests) {
  serve_everything();
  // Without a source the command answers the demo catalog and leaves row 1 unresolved, even though
  // its manifest is being served.
  auto demo = invoke("load_catalog", json::object());
  ASSERT_TRUE(demo) << demo.error();
  EXPECT_EQ((*demo)["items"].size(), 4u);
  EXPECT_TRUE((*demo)["items"][0]["latest_release"].is_null());

  auto https_item = item("resolved", "plugin", "zip_directory", "photoshop", base());
  // The item is not a demo row: any manifest address in a loaded catalog is followed, here from a
  // local file and below from an https document.
  https_item["latest_manifest_url"] = base() + "/download/tolvik/installer.json";
  auto file = home_.write("local.json", catalog({https_item}).dump());
  auto local = invoke("load_catalog", {{"source", file.string()}});
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ((*local)["items"][0]["latest_release"]["version"], "1.9.50");

  serve_json("/remote.json", catalog({https_item}));
  auto remote = invoke("load_catalog", {{"source", base() + "/remote.json"}});
  ASSERT_TRUE(remote) << remote.error();
  EXPECT_EQ((*remote)["items"][0]["id"], "resolved");

  // An upper-case scheme is no address: it is read as a file path and fails as one.
  auto upper = invoke("load_catalog", {{"source", "HTTPS://127.0.0.1/remote.json"}});
  // Fatal, because error() below may be read only when the call failed.
  ASSERT_FALSE(upper);
  EXPECT_NE(upper.error().find("No such file"), std::string::npos) << upper.error();
  auto missing = invoke("load_catalog", {{"source", base() + "/missing.json"}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
}

TEST_F(CatalogAssemblyTest, LoadCatalogRefusesSourcesWithoutEnd) {
  const fs::path fifo = home_ / "catalog.fifo";
  // Nobody writes to this pipe, so opening it for reading in the usual way would block for good.
  // Reading /dev/zero would go on without end. Both must be refused by file type before any
  // reading.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& source : {fifo, fs::path("/dev/zero")}) {
    auto loaded = invoke("load_catalog", {{"source", source.string()}});
    ASSERT_FALSE(loaded) << source;
    EXPECT_EQ(loaded.error(), "not a regular file: " + source.string());
  }
  // 64 << 20 is 67,108,864 bytes, and the one added byte makes it the smallest document over the
  // limit. The error must name the size and not a failure to parse the blanks.
  server_.serve_bytes("/huge.json", std::string((64u << 20) + 1, ' '));
  auto huge = invoke("load_catalog", {{"source", base() + "/huge.json"}});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "document too large (more than 64 MiB): " + base() + "/huge.json");
}

TEST_F(CatalogAssemblyTest, HostDetectionUsesGivenRootsOrTheDefaults) {
  // A Photoshop 2025 bundle under $HOME/Applications, found by default discovery.
  auto bundle = home_ / "Applications/Adobe Photoshop 2025/Adobe Photoshop 2025.app";
  // An empty file will do as the executable: detection goes by the layout of the bundle and does
  // not run it.
  home_.write(bundle / "Contents/MacOS/Adobe Photoshop 2025", "");
  fs::create_directories(home_ / "Applications/Adobe Photoshop 2025/Plug-ins");
  qelmar::test::TempDir elsewhere;

  // A missing key, an empty array and null all mean that no roots were given, so the default
  // places are searched.
  for (const json& args :
       {json::object(), json{{"searchRoots", json::array()}}, json{{"searchRoots", nullptr}}}) {
    auto found = invoke("detect_photoshop", args);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 1u) << args.dump();
    EXPECT_EQ((*found)[0]["year"], 2025);
  }
  // Given roots replace the defaults and do not add to them: the bundle under HOME is still there
  // but is not found. Finding nothing is an empty array, not an error.
  auto none = invoke("detect_photoshop", {{"searchRoots", {elsewhere.path().string()}}});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, ordered_json::array());

  auto sketchup = invoke("detect_sketchup", {{"searchRoots", {elsewhere.path().string()}}});
  ASSERT_TRUE(sketchup);
  EXPECT_EQ(*sketchup, ordered_json::array());
  auto max = invoke("detect_3dsmax", {{"searchRoots", {home_.path().string()}}});
  ASSERT_TRUE(max);
  EXPECT_EQ(*max, ordered_json::array());

  auto payload = bootstrap(false);
  const auto& photoshop = payload["hosts"][0]["installations"];
  ASSERT_EQ(photoshop.size(), 1u);
  // Pins the names and the order of an installation's fields as the page receives them.
  std::vector<std::string> keys;
  for (const auto& [key, value] : photoshop[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"year", "path", "executable", "plugins_path"}));
}

}  // namespace
}  // namespace qelmar::desktop::test
