/*
 * Tests the rules for identifiers, items, releases and whole catalogs on objects built in memory,
 * with no JSON involved. The item cases start from a valid direct plugin or external asset, change
 * a few fields and compare the outcome with the exact error. That pins the wording and, where two
 * faults meet, which one is reported. The base items must therefore stay valid themselves, or a
 * fault of their own could be reported in place of the one under test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/model/catalog.hpp"
#include "core/model/identifier.hpp"

namespace qelmar {
namespace {

// The base for direct delivery: it has a download URL, checksum and size, and no external URL,
// which a direct item must not define.
CatalogItem direct_plugin() {
  CatalogItem item;
  item.id = "plugin-a";
  item.name = "Plugin A";
  item.kind = PackageKind::Plugin;
  item.format = PackageFormat::ZipDirectory;
  item.host = PluginHost::Photoshop;
  item.delivery = DeliveryMode::Direct;
  item.version = "1.0";
  item.download_url = "https://d.example/a.zip";
  item.sha256 = std::string(64, 'a');
  item.size_bytes = 10;
  item.install_name = "PluginA";
  return item;
}

// Kind, format, delivery and external URL change together, because an external item must be an
// asset with an external URL, and an asset must use zip_asset.
CatalogItem external_asset() {
  CatalogItem item = direct_plugin();
  item.id = "pack-b";
  item.kind = PackageKind::Asset;
  item.format = PackageFormat::ZipAsset;
  item.delivery = DeliveryMode::External;
  item.external_url = "https://pan.example/s/1";
  // Empty download fields would be refused on a direct item; external delivery leaves them
  // unexamined.
  item.download_url = "";
  item.sha256 = "";
  item.size_bytes = 0;
  item.install_name = "PackB";
  return item;
}

// The optional preview URL, SHA-256 and size start out empty, so a case that fills one in tests
// the rule for a present value.
LatestRelease release() {
  return {"https://m.example/latest.json",
          "1.1",
          "https://d.example/a-1.1.zip",
          std::nullopt,
          std::nullopt,
          std::nullopt};
}

TEST(ValidateIdentifier, Table) {
  const std::vector<std::string> rejected = {
      "",        ".",     "..",    "nul",        "Com1.json", "lpt9", "con.txt", "Lpt3.zip",
      "AUX",     "name.", "name ", "name\u3000", "a b",       "a/b",  "a:b",     "a\tb",
      "a\\b",    "a*b",   "a?b",   "a\"b",       "a<b",       "a>b",  "a|b",     "a\x7f",
      "a\u0085", "a\xC3", "a+b",   "a@b",        "a~b",
  };
  for (const std::string& text : rejected) {
    auto result = validate_identifier(text);
    ASSERT_FALSE(result) << "accepted: " << text;
    // The error carries the refused text unchanged, malformed bytes included.
    EXPECT_EQ(result.error(), CoreError::invalid_identifier(text));
  }
  // Near misses of the refused names: dots may stand in front or inside, com0 and LPT10 are not
  // device names, and CONSOLE merely begins with one. Letters and digits may lie outside ASCII.
  const std::vector<std::string> accepted = {
      "a..b",      ".hidden", "com0", "CONSOLE", "LPT10", "my_plugin-1.9",
      "插件Tools", "素材",    "Café", "٣d",      "x²",    "Ⅻ",
  };
  for (const std::string& text : accepted) {
    EXPECT_TRUE(validate_identifier(text)) << "rejected: " << text;
  }
  EXPECT_EQ(CoreError::invalid_identifier("").to_string(), "invalid identifier: ");
}

// White space goes beyond ASCII here, while a malformed byte counts as content. The scheme check
// is exact: capitals or a leading blank make it fail. A package may also come from a file URL, but
// not over plain http.
TEST(TextRules, BlankAndSchemes) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n"));
  EXPECT_TRUE(is_blank("\u3000\u3000"));
  EXPECT_TRUE(is_blank("\u00a0\u2003\u2028"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\xC3"));
  EXPECT_FALSE(is_blank("\u200b"));  // zero-width space is not white space
  EXPECT_TRUE(starts_with_https("https://x"));
  EXPECT_FALSE(starts_with_https("HTTPS://x"));
  EXPECT_FALSE(starts_with_https(" https://x"));
  EXPECT_TRUE(is_package_url("file:///tmp/a.zip"));
  EXPECT_FALSE(is_package_url("http://x"));
}

// The name only labels a failure. The item is built by make when its row runs, and the error is
// compared as a whole, not by a fragment.
struct RuleCase {
  const char* name;
  std::function<CatalogItem()> make;
  CoreError expected;
};

// Takes the item by value, so the change applies to a copy and the caller's item stays as it was.
CatalogItem with(CatalogItem item, const std::function<void(CatalogItem&)>& change) {
  change(item);
  return item;
}

TEST(ValidateItem, EveryRuleReportsItsMessage) {
  using E = CoreError;
  // Returns a factory that builds the changed item later. It has to capture f by value: the
  // parameter refers to a temporary std::function made from the row's lambda, which is gone by the
  // time the factory runs.
  const auto direct = [](const std::function<void(CatalogItem&)>& f) {
    return [f] { return with(direct_plugin(), f); };
  };
  const auto external = [](const std::function<void(CatalogItem&)>& f) {
    return [f] { return with(external_asset(), f); };
  };
  // The year rules apply to each host's range whatever the item's own host is, as the SketchUp
  // bound on a Photoshop item shows. Sizes end at 2^63 - 1, or 9223372036854775807, for the item
  // and its release alike. A blank external URL counts as missing, but one with a leading blank is
  // refused as unsupported, so URLs are not trimmed.
  const std::vector<RuleCase> cases = {
      {"bad id", direct([](auto& i) { i.id = "a/b"; }), E::invalid_identifier("a/b")},
      {"empty install name", direct([](auto& i) { i.install_name = ""; }),
       E::invalid_identifier("")},
      {"bad legacy name", direct([](auto& i) { i.legacy_install_name = "CON"; }),
       E::invalid_identifier("CON")},
      {"same legacy name", direct([](auto& i) { i.legacy_install_name = "PluginA"; }),
       E::invalid_catalog("item 'plugin-a' has the same current and legacy install name")},
      {"work install name", direct([](auto& i) { i.install_name = ".varnel-staging-x-1"; }),
       E::invalid_catalog("item 'plugin-a' has an install name reserved for the installer")},
      {"work legacy name", direct([](auto& i) { i.legacy_install_name = ".varnel-removal-x-1"; }),
       E::invalid_catalog("item 'plugin-a' has an install name reserved for the installer")},
      {"blank name", direct([](auto& i) { i.name = "\u3000 "; }),
       E::invalid_catalog("item 'plugin-a' has an empty name")},
      {"blank version", direct([](auto& i) { i.version = ""; }),
       E::invalid_catalog("item 'plugin-a' has an empty version")},
      {"asset format", external([](auto& i) { i.format = PackageFormat::ZipDirectory; }),
       E::invalid_catalog("asset 'pack-b' must use zip_asset")},
      {"sketchup format", direct([](auto& i) { i.host = PluginHost::SketchUp; }),
       E::invalid_catalog("sketchup plugin 'plugin-a' uses an incompatible package format")},
      {"photoshop format", direct([](auto& i) { i.format = PackageFormat::RbzPlugin; }),
       E::invalid_catalog("photoshop plugin 'plugin-a' uses an incompatible package format")},
      {"3dsmax format", direct([](auto& i) {
         // The base format, ZipDirectory, is allowed for 3ds Max, so the format has to change too.
         // In the SketchUp row above, changing the host is enough.
         i.host = PluginHost::ThreeDsMax;
         i.format = PackageFormat::ZipAsset;
       }),
       E::invalid_catalog("3dsmax plugin 'plugin-a' uses an incompatible package format")},
      {"photoshop below min", direct([](auto& i) {
         // Neither year lies below the 2025 floor, so their order is the only fault.
         i.years.set_min(PluginHost::Photoshop, 2026);
         i.years.set_max(PluginHost::Photoshop, 2025);
       }),
       E::invalid_catalog("item 'plugin-a' has max Photoshop year below min year")},
      {"photoshop floor", direct([](auto& i) { i.years.set_max(PluginHost::Photoshop, 2024); }),
       E::invalid_catalog("item 'plugin-a' is only compatible with Photoshop before 2025")},
      {"sketchup below min", direct([](auto& i) {
         // The max of 2022 clears the 2021 floor, which leaves the order as the only fault.
         i.years.set_min(PluginHost::SketchUp, 2023);
         i.years.set_max(PluginHost::SketchUp, 2022);
       }),
       E::invalid_catalog("item 'plugin-a' has max SketchUp year below min year")},
      {"sketchup floor on a photoshop item",
       direct([](auto& i) { i.years.set_max(PluginHost::SketchUp, 2020); }),
       E::invalid_catalog("item 'plugin-a' is only compatible with SketchUp before 2021")},
      {"3ds max below min", direct([](auto& i) {
         // Again the max, 2025, is above the floor, here 2024.
         i.years.set_min(PluginHost::ThreeDsMax, 2026);
         i.years.set_max(PluginHost::ThreeDsMax, 2025);
       }),
       E::invalid_catalog("item 'plugin-a' has max 3ds Max year below min year")},
      {"3ds max floor", direct([](auto& i) { i.years.set_max(PluginHost::ThreeDsMax, 2023); }),
       E::invalid_catalog("item 'plugin-a' is only compatible with 3ds Max before 2024")},
      {"manifest url", direct([](auto& i) { i.latest_manifest_url = "http://m"; }),
       E::unsupported_url("http://m")},
      {"preview url", direct([](auto& i) { i.preview_url = "HTTPS://p"; }),
       E::unsupported_url("HTTPS://p")},
      {"release version", direct([](auto& i) {
         // The base item has no release, so one must be assigned before a field is changed;
         // writing through an empty optional is undefined behaviour.
         i.latest_release = release();
         i.latest_release->version = " ";
       }),
       E::invalid_catalog("latest release has an empty version")},
      {"release manifest", direct([](auto& i) {
         i.latest_release = release();
         // A file URL is refused for the manifest, although a release's download URL may use one,
         // as the valid items show.
         i.latest_release->manifest_url = "file:///m.json";
       }),
       E::unsupported_url("file:///m.json")},
      {"release download", direct([](auto& i) {
         i.latest_release = release();
         i.latest_release->download_url = "ftp://d";
       }),
       E::unsupported_url("ftp://d")},
      {"release preview", direct([](auto& i) {
         i.latest_release = release();
         i.latest_release->preview_url = "http://p";
       }),
       E::unsupported_url("http://p")},
      {"release sha", direct([](auto& i) {
         i.latest_release = release();
         // One digit short of the 64 hexadecimal digits of a SHA-256.
         i.latest_release->sha256 = std::string(63, '0');
       }),
       E::invalid_catalog("latest release has an invalid SHA-256")},
      {"release size", direct([](auto& i) {
         i.latest_release = release();
         i.latest_release->size_bytes = 0;
       }),
       E::invalid_catalog("latest release has an empty package size")},
      {"release size 2^63", direct([](auto& i) {
         i.latest_release = release();
         // This is the first size above the limit; one byte less is accepted in the valid items.
         i.latest_release->size_bytes = std::uint64_t{1} << 63;
       }),
       E::invalid_catalog("latest release has a package size of 9223372036854775808 bytes, "
                          "above the largest allowed 9223372036854775807")},
      {"external plugin", direct([](auto& i) {
         // Setting a URL as well rules out the missing-URL error, so the item's kind is what gets
         // refused.
         i.delivery = DeliveryMode::External;
         i.external_url = "https://pan.example";
       }),
       E::invalid_catalog("external item 'plugin-a' must be an asset")},
      {"external without url", external([](auto& i) { i.external_url.reset(); }),
       E::invalid_catalog("external item 'pack-b' has no external URL")},
      {"external blank url", external([](auto& i) { i.external_url = "\u3000 "; }),
       E::invalid_catalog("external item 'pack-b' has no external URL")},
      {"external url not trimmed", external([](auto& i) { i.external_url = " https://pan"; }),
       E::unsupported_url(" https://pan")},
      {"direct with external url", direct([](auto& i) { i.external_url = "https://pan"; }),
       E::invalid_catalog("direct item 'plugin-a' must not define an external URL")},
      {"empty size before checksum", direct([](auto& i) {
         // Both fields are faulty, and the size is judged first, so the empty checksum goes
         // unreported.
         i.size_bytes = 0;
         i.sha256 = "";
       }),
       E::invalid_catalog("item 'plugin-a' has an empty package size")},
      {"size 2^64-1", direct([](auto& i) { i.size_bytes = ~std::uint64_t{0}; }),
       E::invalid_catalog("item 'plugin-a' has a package size of 18446744073709551615 bytes, "
                          "above the largest allowed 9223372036854775807")},
      {"63 digits", direct([](auto& i) { i.sha256 = std::string(63, 'a'); }),
       E::invalid_catalog("item 'plugin-a' has an invalid SHA-256")},
      {"letter g", direct([](auto& i) { i.sha256 = std::string(63, 'a') + "g"; }),
       E::invalid_catalog("item 'plugin-a' has an invalid SHA-256")},
      {"plain http", direct([](auto& i) { i.download_url = "http://d.example/a.zip"; }),
       E::unsupported_url("http://d.example/a.zip")},
  };
  for (const RuleCase& c : cases) {
    // Each row builds a fresh item here, so no change carries over to the next row.
    auto result = c.make().validate();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name << ": " << result.error();
  }
}

TEST(ValidateItem, ValidItems) {
  // The accepted neighbours of the refused rows. The checksum may use capital hexadecimal digits,
  // and a file URL may contain a blank. A max year equal to the floor passes (Photoshop 2025,
  // SketchUp 2021). A min of 2020 passes too, because a range that starts below the floor can
  // still reach supported years; only a max below it rules them all out.
  const std::vector<CatalogItem> valid = {
      direct_plugin(),
      external_asset(),
      with(direct_plugin(), [](auto& i) { i.sha256 = std::string(64, 'F'); }),
      with(direct_plugin(), [](auto& i) { i.download_url = "file:///tmp/a b.zip"; }),
      with(direct_plugin(), [](auto& i) { i.years.set_max(PluginHost::Photoshop, 2025); }),
      with(direct_plugin(), [](auto& i) { i.years.set_min(PluginHost::Photoshop, 2020); }),
      with(direct_plugin(), [](auto& i) { i.years.set_max(PluginHost::SketchUp, 2021); }),
      with(direct_plugin(),
           [](auto& i) {
             // The base's ZipDirectory does not fit a SketchUp plugin, so host and format change
             // together.
             i.host = PluginHost::SketchUp;
             i.format = PackageFormat::RbzPlugin;
             i.legacy_install_name = "pluginA";  // differs byte-wise
           }),
      with(direct_plugin(),
           [](auto& i) {
             // The format stays ZipDirectory, which 3ds Max plugins may use. The release has the
             // smallest accepted size, 1.
             i.host = PluginHost::ThreeDsMax;
             i.latest_release = release();
             i.latest_release->sha256 = std::string(64, '0');
             i.latest_release->size_bytes = 1;
             i.latest_release->download_url = "file:///x";
           }),
      // An external item's download fields are not examined; nor is an asset's host.
      with(external_asset(),
           [](auto& i) {
             i.host = PluginHost::SketchUp;
             // On a direct item this URL would be unsupported and the one-character checksum
             // invalid.
             i.download_url = "ftp://nowhere";
             i.sha256 = "x";
           }),
      with(direct_plugin(), [](auto& i) { i.name = "插件 名字"; }),
      // The largest size the state database can hold, in the item and in its release.
      with(direct_plugin(),
           [](auto& i) {
             // This equals 9223372036854775807, the largest signed 64-bit integer.
             i.size_bytes = (std::uint64_t{1} << 63) - 1;
             i.latest_release = release();
             i.latest_release->size_bytes = i.size_bytes;
           }),
  };
  // The entries have no names, so a failure gives the index, counted from 0.
  for (std::size_t n = 0; n < valid.size(); ++n) {
    auto result = valid[n].validate();
    EXPECT_TRUE(result) << "case " << n << ": " << result.error();
  }
}

// Each fault goes into a copy of one valid catalog. Together the cases show the order of
// judgement: the schema version comes before the items, and an item's own rules come before the
// check for duplicates.
TEST(ValidateCatalog, RulesInOrder) {
  Catalog catalog;
  catalog.items = {direct_plugin(), external_asset()};
  catalog.preview_urls = {{"plugin-a", "https://p.example/a.png"}};
  EXPECT_TRUE(catalog.validate());
  // This also shows that a default-built catalog carries a supported schema version.
  EXPECT_TRUE(Catalog{}.validate());  // no items

  Catalog v2 = catalog;
  v2.schema_version = 2;
  v2.items.front().id = "";  // the schema is judged first
  EXPECT_EQ(v2.validate().error(), CoreError::invalid_catalog("unsupported schema version 2"));

  Catalog bad_key = catalog;
  // The keys must be valid identifiers but need not name an item: "ok" below matches none, and the
  // error there is about its URL.
  bad_key.preview_urls = {{"a/b", "https://p"}};
  EXPECT_EQ(bad_key.validate().error(), CoreError::invalid_identifier("a/b"));
  Catalog bad_url = catalog;
  bad_url.preview_urls = {{"ok", "http://p"}};
  EXPECT_EQ(bad_url.validate().error(), CoreError::unsupported_url("http://p"));

  Catalog duplicate = catalog;
  // The copy is valid by itself, so the repeated id is the only fault.
  duplicate.items.push_back(direct_plugin());
  EXPECT_EQ(duplicate.validate().error(),
            CoreError::invalid_catalog("duplicate item id 'plugin-a'"));
  // When the repeated item is itself invalid, its own failure is reported.
  duplicate.items.back().version = " ";
  EXPECT_EQ(duplicate.validate().error(),
            CoreError::invalid_catalog("item 'plugin-a' has an empty version"));
  // Ids are compared byte-wise: a different case is another item.
  duplicate.items.back() = with(direct_plugin(), [](auto& i) { i.id = "Plugin-A"; });
  // Both items still share the install name PluginA, so the duplicate rule looks at ids alone.
  EXPECT_TRUE(duplicate.validate());
}

}  // namespace
}  // namespace qelmar
