// bootstrap with a build that trusts a catalog key: signed catalogs and manifest are merged, a
// refused one counts as not fetched and its reason ends the label.

#include <filesystem>

#include "core/trust/tests/trust_fixtures.hpp"
#include "desktop/tests/shell/shell_fixture.hpp"

namespace qelmar::desktop::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qelmar::test::TestSigningKey;

// The label when every source was reached: one part for each, joined by " · ", with no reasons
// behind them.
constexpr std::string_view kAllReached =
    "内置插件目录 · Qelmar版本源已同步 · 在线插件目录已同步 · 在线 3ds Max 目录已同步 · "
    "在线素材目录已同步";

// The extra braces around the item make "items" an array with one object. Digest and size are only
// well-formed, as no package is downloaded in these tests.
json catalog_of(const std::string& id, const std::string& kind, const std::string& format,
                const std::string& base, const std::string& host = "sketchup") {
  return json{{"schema_version", 1},
              {"items",
               {{{"id", id},
                 {"name", "名称 " + id},
                 {"kind", kind},
                 {"format", format},
                 {"host", host},
                 {"version", "2.0.0"},
                 {"download_url", base + "/download/" + id + ".zip"},
                 {"sha256", std::string(64, 'a')},
                 {"size_bytes", 10},
                 {"install_name", id}}}}};
}

class SignedCatalogsTest : public ShellTest {
 protected:
  // The base fixture has registered the commands for a vendor without catalog keys, so they are
  // registered again for one that trusts key_.
  SignedCatalogsTest() {
    VendorServer vendor = server_vendor();
    vendor.catalog_keys = {key_.public_key_line()};
    use_vendor(vendor);
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }

  void publish(const std::string& path, const json& document, const std::string& role,
               std::uint64_t version, std::string_view expires = "2099-01-01T00:00:00Z") {
    // The document is serialized once, because the signature must cover exactly the bytes served.
    // Role, version and expiry travel in the signature's comment, not in the document.
    const std::string body = document.dump();
    server_.serve_bytes(path, body);
    server_.serve_bytes(path + ".minisig",
                        key_.sign(body, TestSigningKey::comment(role, version, expires)));
  }

  // Each document is signed for its own role, and two of them share the file name plugins.json, so
  // the role is what tells them apart.
  void publish_everything(std::uint64_t version) {
    const std::string zip = "/download/tolvik/Qelmar-macOS-1.9.50.zip";
    publish("/download/tolvik/installer.json",
            json{{"schema", "varnel-installer/v1"},
                 {"version", "1.9.50"},
                 {"macos",
                  {{"downloadUrl", base() + zip},
                   {"sha256", std::string(64, 'b')},
                   {"sizeBytes", 100}}}},
            "latest:tolvik", version);
    publish("/download/su/plugins.json", catalog_of("su-extra", "plugin", "rbz_plugin", base()),
            "plugins", version);
    publish("/download/3dmax/plugins.json",
            catalog_of("max-extra", "plugin", "zip_directory", base(), "3dsmax"), "3dsmax-plugins",
            version);
    publish("/download/varnel/materials.json", catalog_of("wood", "asset", "zip_asset", base()),
            "materials", version);
  }

  ordered_json bootstrap(bool force) {
    auto result = invoke("bootstrap", {{"forceRefresh", force}});
    EXPECT_TRUE(result) << result.error();
    return result ? *result : ordered_json();
  }

  TestSigningKey key_;
};

TEST_F(SignedCatalogsTest, SignedSourcesAreMergedAndTheirSignaturesCached) {
  publish_everything(10);
  auto payload = bootstrap(true);
  EXPECT_EQ(payload["source"], kAllReached);
  EXPECT_EQ(payload["catalog_warnings"], ordered_json::array());
  // Four built-in items and one from each of the three catalogs. The manifest adds no item; it
  // fills in the release of the first one.
  EXPECT_EQ(payload["catalog"]["items"].size(), 7u);
  EXPECT_EQ(payload["catalog"]["items"][0]["latest_release"]["version"], "1.9.50");
  for (auto name : {"plugins.json", "3dsmax-plugins.json", "materials.json"}) {
    EXPECT_TRUE(fs::is_regular_file(app_data() / "catalog" / (std::string(name) + ".minisig")))
        << name;
  }
  // Unforced: the checked caches answer.
  server_.reset_counts();
  EXPECT_EQ(bootstrap(false)["source"], kAllReached);
  // The counts were reset after the forced run, so zero means that the unforced one did not ask
  // the server.
  EXPECT_EQ(server_.request_count("/download/su/plugins.json"), 0u);
}

TEST_F(SignedCatalogsTest, RefusedDocumentsCountAsNotFetchedAndSayWhy) {
  publish_everything(10);
  bootstrap(true);

  // The server now replays older documents, swaps two catalogs' signatures and lets the
  // manifest expire. A forced refresh falls back to the cached copies; the manifest has none.
  publish_everything(9);
  // The signature is valid and version 11 is newer than the cached 10, so the wrong role is the
  // only reason left to refuse it.
  const std::string swapped =
      catalog_of("max-extra", "plugin", "zip_directory", base(), "3dsmax").dump();
  server_.serve_bytes("/download/3dmax/plugins.json", swapped);
  server_.serve_bytes("/download/3dmax/plugins.json.minisig",
                      key_.sign(swapped, TestSigningKey::comment("plugins", 11)));
  // Version 12 is newer than 10 as well, which leaves the expiry date as the reason.
  publish("/download/tolvik/installer.json", json{{"schema", "varnel-installer/v1"}},
          "latest:tolvik", 12, "2001-01-01T00:00:00Z");

  auto payload = bootstrap(true);
  // The catalogs still count as synced because their cached copies answer. Plugins and materials
  // both fall back from 10 to 9, yet that reason appears once.
  EXPECT_EQ(payload["source"],
            "内置演示目录 · Qelmar版本源暂不可用 · 在线插件目录已同步 · 在线 3ds Max 目录已同步 · "
            "在线素材目录已同步 · 目录已过期（2001-01-01T00:00:00Z） · 目录版本回退（9 < 10） · "
            "目录用途不符");
  EXPECT_EQ(payload["catalog_warnings"], (ordered_json{"目录已过期（2001-01-01T00:00:00Z）",
                                                       "目录版本回退（9 < 10）", "目录用途不符"}));
  EXPECT_TRUE(payload["catalog"]["items"][0]["latest_release"].is_null());
  EXPECT_EQ(payload["catalog"]["items"].size(), 7u);

  // With the caches gone too, nothing of them is merged: the built-in catalog is what is left.
  fs::remove_all(app_data() / "catalog");
  // The catalog itself is still served; only its signature is missing, which is reported as an
  // invalid one.
  server_.serve_status("/download/varnel/materials.json.minisig", 404);
  payload = bootstrap(true);
  EXPECT_EQ(payload["catalog"]["items"].size(), 4u);
  // The rollback is still noticed after the catalog folder is gone, so the last accepted version
  // must be remembered outside it.
  EXPECT_EQ(payload["source"],
            "内置演示目录 · Qelmar版本源暂不可用 · 素材目录暂不可用 · "
            "目录已过期（2001-01-01T00:00:00Z） · 目录版本回退（9 < 10） · 目录用途不符 · "
            "目录签名无效");
}

}  // namespace
}  // namespace qelmar::desktop::test
