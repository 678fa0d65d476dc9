// Studio catalogs through the real dispatcher: the source list's edits and their refusals,
// bootstrap merging a studio's signed catalog under its own key and role, ids that collide with
// another source, and the ownership of installed items across sources.

#include "desktop/catalog/studio_catalogs.hpp"

#include <filesystem>

#include "core/install/tests/zip_builder.hpp"
#include "core/trust/tests/trust_fixtures.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/tests/shell/shell_fixture.hpp"

namespace qelmar::desktop::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qelmar::test::TestSigningKey;

constexpr std::string_view kMaterialZip =
    "/download/varnel/materials/qelmar-wood-textures-1.0.0.zip";
constexpr std::string_view kStudioPath = "/studio/catalog.json";

class StudioCatalogsTest : public ShellTest {
 protected:
  StudioCatalogsTest() {
    register_source_commands(dispatcher_);
    package_ = demo_sample_bytes(kMaterialZip);
    server_.serve_bytes(std::string(kMaterialZip), package_);
    server_.serve_status("/download/varnel/materials.json", 404);
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }

  // An asset pack whose package is the demo material zip.
  json asset(const std::string& id, const std::string& version = "1.0.0",
             const std::string& install_name = "") const {
    return json{{"id", id},
                {"name", "素材 " + id},
                {"kind", "asset"},
                {"format", "zip_asset"},
                {"host", "photoshop"},
                {"version", version},
                {"download_url", base() + std::string(kMaterialZip)},
                {"sha256", qelmar::test::sha256_hex(package_)},
                {"size_bytes", package_.size()},
                {"install_name", install_name.empty() ? id : install_name}};
  }

  void publish(const std::string& path, const json& items, const TestSigningKey& key,
               const std::string& role, std::uint64_t version) {
    const std::string body = json{{"schema_version", 1}, {"items", items}}.dump();
    server_.serve_bytes(path, body);
    server_.serve_bytes(path + ".minisig", key.sign(body, TestSigningKey::comment(role, version)));
  }

  TextResult<ordered_json> add(const std::string& name, const std::string& url,
                               const std::string& key) {
    return invoke("add_catalog_source", {{"name", name}, {"url", url}, {"key", key}});
  }

  ordered_json bootstrap() {
    auto payload = invoke("bootstrap", {{"forceRefresh", true}});
    EXPECT_TRUE(payload) << payload.error();
    return payload ? *payload : ordered_json();
  }
  static const ordered_json* find_item(const ordered_json& payload, const std::string& id) {
    for (const auto& item : payload["catalog"]["items"]) {
      if (item["id"] == id) return &item;
    }
    return nullptr;
  }
  static bool warned(const ordered_json& payload, const std::string& text) {
    for (const auto& warning : payload["catalog_warnings"]) {
      if (warning == text) return true;
    }
    return false;
  }

  // Installs `item` and waits for its last event; its status.
  std::string install(const ordered_json& item) {
    auto started = invoke("start_install", {{"item", item}});
    if (!started) return started.error();
    return emitter_->wait_for_end(started->get<std::string>()).back()["status"];
  }

  std::string package_;
  TestSigningKey studio_key_, other_key_;
};

TEST_F(StudioCatalogsTest, BadInputIsRefusedInOneLineAndChangesNothing) {
  const std::string url = base() + std::string(kStudioPath);
  const std::string key = studio_key_.public_key_line();
  ASSERT_TRUE(add("studio-a", url, key));
  struct Case {
    std::string name, url, key, error;
  };
  const std::string bad_name =
      "目录来源名称只能由字母、数字、“-”和“_”组成（最多 64 个字符，不以“-”开头）：";
  const std::vector<Case> cases = {
      {"../up", url + "1", key, bad_name + "../up"},
      {"a/b", url + "1", key, bad_name + "a/b"},
      {"a\\b", url + "1", key, bad_name + "a\\b"},
      {"with space", url + "1", key, bad_name + "with space"},
      {"-flag", url + "1", key, bad_name + "-flag"},
      {"", url + "1", key, bad_name},
      {std::string(65, 'a'), url + "1", key, bad_name + std::string(65, 'a')},
      {"b", "http://studio.example/c.json", key,
       "目录来源地址必须以 https:// 开头：http://studio.example/c.json"},
      {"b", "file:///tmp/c.json", key, "目录来源地址必须以 https:// 开头：file:///tmp/c.json"},
      {"b", "https://", key, "目录来源地址必须以 https:// 开头：https://"},
      {"b", url + "1", "", "目录来源必须提供签名公钥（--key）"},
      {"b", url + "1", "RWQ-not-a-key",
       "目录来源的公钥不是有效的 minisign 公钥：not a minisign public key"},
      {"studio-a", url + "1", key, "目录来源已存在：studio-a"},
      {"b", url, key, "已有目录来源使用此地址：" + url},
  };
  for (const auto& c : cases) {
    auto refused = add(c.name, c.url, c.key);
    ASSERT_FALSE(refused) << c.name << " " << c.url;
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_EQ(refused.error().find('\n'), std::string::npos);
  }
  auto listed = invoke("catalog_sources");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["name"], "studio-a");
  EXPECT_EQ((*listed)[0]["url"], url);
  EXPECT_EQ((*listed)[0]["key"], key);

  auto unknown = invoke("remove_catalog_source", {{"name", "nope"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "没有这个目录来源：nope");
  auto removed = invoke("remove_catalog_source", {{"name", "studio-a"}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(removed->empty());
}

// A key given as the whole public-key file keeps only its key line.
TEST_F(StudioCatalogsTest, AKeyFileIsStoredAsItsKeyLine) {
  const std::string key = studio_key_.public_key_line();
  auto added = add("studio-a", base() + std::string(kStudioPath),
                   "untrusted comment: minisign public key ABC\n" + key + "\n");
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ((*added)[0]["key"], key);
  EXPECT_EQ((*added)[0]["key_id"].get<std::string>().size(), 16u);
}

TEST_F(StudioCatalogsTest, AStudioCatalogIsMergedUnderItsOwnKeyAndRole) {
  ASSERT_TRUE(add("studio-a", base() + std::string(kStudioPath), studio_key_.public_key_line()));
  // "tolvik" is a built-in item: the studio may not take its id.
  publish(std::string(kStudioPath), json::array({asset("studio-pack"), asset("tolvik")}),
          studio_key_, "studio:studio-a", 1);
  auto payload = bootstrap();
  const auto* item = find_item(payload, "studio-pack");
  ASSERT_NE(item, nullptr) << payload.dump();
  EXPECT_EQ((*item)["source"], "studio-a");
  EXPECT_EQ((*find_item(payload, "tolvik"))["kind"], "plugin");
  EXPECT_FALSE(find_item(payload, "tolvik")->contains("source"));
  EXPECT_TRUE(warned(payload, "目录来源 studio-a 的条目 'tolvik' 与 官方目录 的条目同名，已拒绝"))
      << payload["catalog_warnings"].dump();
  EXPECT_NE(payload["source"].get<std::string>().find(" · 目录来源 studio-a 已同步"),
            std::string::npos)
      << payload["source"];
  EXPECT_TRUE(fs::exists(app_data() / "catalog" / "studio-studio-a.json.minisig"));

  // Another studio's key, or the studio's key for another role, is refused; the cached copy
  // (still checked) stands in.
  publish(std::string(kStudioPath), json::array({asset("studio-pack", "2.0.0")}), other_key_,
          "studio:studio-a", 2);
  payload = bootstrap();
  EXPECT_TRUE(warned(payload, "studio-a：目录签名无效")) << payload["catalog_warnings"].dump();
  EXPECT_EQ((*find_item(payload, "studio-pack"))["version"], "1.0.0");
  publish(std::string(kStudioPath), json::array({asset("studio-pack", "2.0.0")}), studio_key_,
          "materials", 2);
  payload = bootstrap();
  EXPECT_TRUE(warned(payload, "studio-a：目录用途不符")) << payload["catalog_warnings"].dump();

  // A second studio that offers the first one's id is refused, naming both.
  ASSERT_TRUE(add("studio-b", base() + "/b/catalog.json", other_key_.public_key_line()));
  publish("/b/catalog.json", json::array({asset("studio-pack"), asset("b-pack")}), other_key_,
          "studio:studio-b", 1);
  payload = bootstrap();
  EXPECT_TRUE(
      warned(payload, "目录来源 studio-b 的条目 'studio-pack' 与 studio-a 的条目同名，已拒绝"))
      << payload["catalog_warnings"].dump();
  EXPECT_EQ((*find_item(payload, "b-pack"))["source"], "studio-b");
  EXPECT_EQ((*find_item(payload, "studio-pack"))["source"], "studio-a");

  // Removing a source drops its items and its cache.
  ASSERT_TRUE(invoke("remove_catalog_source", {{"name", "studio-a"}}));
  EXPECT_FALSE(fs::exists(app_data() / "catalog" / "studio-studio-a.json"));
  payload = bootstrap();
  EXPECT_EQ(find_item(payload, "studio-pack")->value("source", ""), "studio-b");
}

// The vendor's key does not sign a studio catalog, even in a build that trusts it.
TEST_F(StudioCatalogsTest, TheVendorKeyCannotSignAStudioCatalog) {
  VendorServer vendor = server_vendor();
  vendor.catalog_keys = {other_key_.public_key_line()};
  use_vendor(vendor);
  register_source_commands(dispatcher_);
  ASSERT_TRUE(add("studio-a", base() + std::string(kStudioPath), studio_key_.public_key_line()));
  publish(std::string(kStudioPath), json::array({asset("studio-pack")}), other_key_,
          "studio:studio-a", 1);
  auto payload = bootstrap();
  EXPECT_EQ(find_item(payload, "studio-pack"), nullptr);
  EXPECT_TRUE(warned(payload, "studio-a：目录签名无效")) << payload["catalog_warnings"].dump();
  EXPECT_NE(payload["source"].get<std::string>().find("目录来源 studio-a 暂不可用"),
            std::string::npos);
}

// What one source installed, another source's item never replaces or takes over: neither by
// the same id (refused at merge and at start_install) nor by the same place (the recorded paths).
TEST_F(StudioCatalogsTest, OwnershipHoldsAcrossSources) {
  // The vendor's materials catalog offers "wood", which is installed from it.
  const std::string vendor_catalog =
      json{{"schema_version", 1}, {"items", json::array({asset("wood")})}}.dump();
  server_.serve_bytes("/download/varnel/materials.json", vendor_catalog);
  auto payload = bootstrap();
  ASSERT_NE(find_item(payload, "wood"), nullptr);
  ASSERT_EQ(install(*find_item(payload, "wood")), "completed");

  ASSERT_TRUE(add("studio-a", base() + std::string(kStudioPath), studio_key_.public_key_line()));
  // Same id while the vendor's catalog is out of reach, and another id into the same folder.
  server_.serve_status("/download/varnel/materials.json", 404);
  fs::remove(app_data() / "catalog" / "materials.json");
  publish(std::string(kStudioPath),
          json::array({asset("wood", "9.0.0"), asset("copy", "1.0.0", "wood")}), studio_key_,
          "studio:studio-a", 1);
  payload = bootstrap();
  EXPECT_EQ(find_item(payload, "wood"), nullptr);
  EXPECT_TRUE(warned(payload, "目录来源 studio-a 的条目 'wood' 与 官方目录 的条目同名，已拒绝"))
      << payload["catalog_warnings"].dump();

  // A page that sends such an item anyway is refused before anything starts.
  auto forged = json(asset("wood", "9.0.0"));
  forged["source"] = "studio-a";
  EXPECT_EQ(install(forged), "条目 'wood' 已由 官方目录 安装，不能由 studio-a 的同名条目替换");
  const auto* copy = find_item(payload, "copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(install(*copy).find("安装位置已被已安装的“wood”占用"), 0u);

  // A studio item installed from its source is updated by it, but not by the vendor's catalog.
  publish(std::string(kStudioPath), json::array({asset("studio-pack")}), studio_key_,
          "studio:studio-a", 2);
  payload = bootstrap();
  ASSERT_EQ(install(*find_item(payload, "studio-pack")), "completed");
  auto vendor_same_id = json(asset("studio-pack", "3.0.0", "studio-pack"));
  EXPECT_EQ(install(vendor_same_id),
            "条目 'studio-pack' 已由 studio-a 安装，不能由 官方目录 的同名条目替换");
  auto uninstalled = invoke("uninstall_item", {{"itemId", "wood"}});
  ASSERT_TRUE(uninstalled) << uninstalled.error();
  EXPECT_TRUE(fs::exists(app_data() / "assets" / "studio-pack"));
}

}  // namespace
}  // namespace qelmar::desktop::test

namespace qelmar::desktop::test {
namespace {

TEST(CatalogSourcePolicy, PolicySourcesComeFirstAndMayShutOutTheUsers) {
  const StudioSource policy_a{"a", "https://a.example/c.json", "RWQa"};
  const StudioSource user_b{"b", "https://b.example/c.json", "RWQb"};
  const StudioSource user_same_name{"a", "https://other.example/c.json", "RWQx"};
  const StudioSource user_same_url{"c", "https://a.example/c.json", "RWQx"};
  const std::vector<StudioSource> user = {user_b, user_same_name, user_same_url};
  EXPECT_EQ(combine_catalog_sources(std::nullopt, user), user);
  StudioSource managed_a = policy_a;
  managed_a.managed = true;
  EXPECT_EQ(combine_catalog_sources(ManagedCatalogSources{{policy_a}, true}, user),
            (std::vector<StudioSource>{managed_a, user_b}));
  EXPECT_EQ(combine_catalog_sources(ManagedCatalogSources{{policy_a}, false}, user),
            std::vector<StudioSource>{managed_a});
}

// load_catalog checks the signature where a key applies (a vendor catalog's address in a build
// that trusts keys, a studio source's address) and reads other addresses and files unsigned.
TEST_F(StudioCatalogsTest, OneOffLoadsAreCheckedWhereAKeyApplies) {
  VendorServer vendor = server_vendor();
  vendor.catalog_keys = {other_key_.public_key_line()};
  use_vendor(vendor);
  register_source_commands(dispatcher_);
  const auto load = [&](const std::string& source) {
    return invoke("load_catalog", {{"source", source}});
  };
  ASSERT_TRUE(add("studio-a", base() + std::string(kStudioPath), studio_key_.public_key_line()));

  // The vendor's materials address: its signature is required and checked.
  const std::string materials = base() + "/download/varnel/materials.json";
  publish("/download/varnel/materials.json", json::array({asset("wood")}), studio_key_, "materials",
          1);
  auto refused = load(materials);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "目录签名无效");
  publish("/download/varnel/materials.json", json::array({asset("wood")}), other_key_, "materials",
          1);
  auto vendor_loaded = load(materials);
  ASSERT_TRUE(vendor_loaded) << vendor_loaded.error();

  // The studio's address: only its own key, for its own role.
  publish(std::string(kStudioPath), json::array({asset("studio-pack")}), studio_key_, "plugins", 1);
  auto wrong_role = load(base() + std::string(kStudioPath));
  ASSERT_FALSE(wrong_role);
  EXPECT_EQ(wrong_role.error(), "目录用途不符");
  publish(std::string(kStudioPath), json::array({asset("studio-pack")}), studio_key_,
          "studio:studio-a", 1);
  auto studio_loaded = load(base() + std::string(kStudioPath));
  ASSERT_TRUE(studio_loaded) << studio_loaded.error();
  EXPECT_EQ((*studio_loaded)["items"][0]["id"], "studio-pack");

  // Any other address, and a file, are read unsigned.
  server_.serve_bytes("/elsewhere.json",
                      json{{"schema_version", 1}, {"items", json::array({asset("x")})}}.dump());
  EXPECT_TRUE(load(base() + "/elsewhere.json"));
  const auto file = home_.write(
      "catalog.json", json{{"schema_version", 1}, {"items", json::array({asset("y")})}}.dump());
  EXPECT_TRUE(load(file.string()));
}

}  // namespace
}  // namespace qelmar::desktop::test
