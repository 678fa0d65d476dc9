/*
 * Tests reading and writing catalogs, items and releases as JSON, from text, from bytes and from
 * values built in memory. Two shared builders supply the material: a minimal item text with six
 * keys, and a full item with extreme values. Accepted documents are checked for defaults, key
 * order and equality after a round trip. Refused documents are checked for the Json error kind and
 * for a fragment of the detail text. Repeated keys, a byte-order mark and trailing text have to
 * fail here too, so the strict reader's rules are tested through the catalog functions.
 */
#include "core/model/catalog_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qelmar {
namespace {

// The text must end in the object's closing brace with nothing after it, because the error table
// cuts off that last character to append further members.
const std::string kMinimalItem =
    R"({"id":"a","name":"A","kind":"plugin","format":"zip_directory","version":"1",)"
    R"("install_name":"A"})";

// Pastes the item in unchecked, so a malformed one reaches the reader as written. It lands at
// index 0, hence the items[0] prefix in expected messages.
std::string catalog_with_item(const std::string& item) {
  return R"({"schema_version":1,"items":[)" + item + "]}";
}

// The values sit where a round trip can lose something: non-ASCII text, characters that need
// escaping, both ends of the 16-bit year range and the largest 64-bit size.
CatalogItem full_item() {
  CatalogItem item;
  item.id = "素材-pack_1";
  item.name = "名字 \"quoted\" \\ \t";
  item.kind = PackageKind::Asset;
  item.format = PackageFormat::ZipAsset;
  item.host = PluginHost::ThreeDsMax;
  item.delivery = DeliveryMode::External;
  item.version = "2.0.1";
  item.years.set_min(PluginHost::Photoshop, 0);
  item.years.set_max(PluginHost::Photoshop, 65535);
  item.years.set_min(PluginHost::SketchUp, 2021);
  item.years.set_max(PluginHost::SketchUp, 2024);
  item.years.set_min(PluginHost::ThreeDsMax, 2024);
  item.years.set_max(PluginHost::ThreeDsMax, 2026);
  item.download_url = "file:///tmp/x.zip";
  item.sha256 = std::string(64, 'A');
  // This is 18446744073709551615. It comes back equal only if it stays an unsigned integer all the
  // way; a double would round it up to 2^64.
  item.size_bytes = UINT64_MAX;
  item.install_name = "pack";
  item.external_url = "https://pan.example/s/1";
  item.legacy_install_name = "old-pack";
  item.coming_soon = true;
  // The description is optional, so an empty string is a present value and differs from no
  // description. A writer or reader that folded the two together would break the round trip.
  item.description = "";
  item.release_notes = "修复导出\n新增 \"全景\"";
  item.preview_url = "https://p.example/a.png";
  item.latest_manifest_url = "https://m.example/latest.json";
  // The values go in by member order: manifest URL, version, download URL, preview URL, SHA-256,
  // size. Swapping two of the strings would still compile.
  item.latest_release = LatestRelease{"https://m.example/latest.json",
                                      "2.0.2",
                                      "https://d.example/a.zip",
                                      "https://p.example/b.png",
                                      std::string(64, 'f'),
                                      42};
  return item;
}

// The source text names none of the fields checked first, so their values come from the reader's
// defaults. The second half writes the item back and compares the keys in order.
TEST(CatalogJson, MinimalItemTakesDefaultsAndWritesAllKeysInOrder) {
  auto item = catalog_item_from_json_text(kMinimalItem);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->host, PluginHost::Photoshop);
  EXPECT_EQ(item->delivery, DeliveryMode::Direct);
  EXPECT_EQ(item->download_url, "");
  EXPECT_EQ(item->sha256, "");
  EXPECT_EQ(item->size_bytes, 0u);
  EXPECT_FALSE(item->coming_soon);
  // One condition gathers all fields that must stay empty. A failure says that at least one was
  // set, not which.
  EXPECT_FALSE(!(item->years == HostYears{}) || item->external_url || item->legacy_install_name ||
               item->description || item->release_notes || item->preview_url ||
               item->latest_manifest_url || item->latest_release);

  // The ordered type keeps the order of insertion. Plain nlohmann::json would sort the keys and
  // hide the writer's order.
  const nlohmann::ordered_json written = to_json(*item);
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  // Empty optionals still get their keys, as latest_release and the six year bounds show. The
  // exception is release_notes: it is empty here as well, yet its key is left out.
  const std::vector<std::string> expected = {"id",
                                             "name",
                                             "kind",
                                             "format",
                                             "host",
                                             "delivery",
                                             "version",
                                             "min_photoshop_year",
                                             "max_photoshop_year",
                                             "min_sketchup_year",
                                             "max_sketchup_year",
                                             "min_3dsmax_year",
                                             "max_3dsmax_year",
                                             "download_url",
                                             "sha256",
                                             "size_bytes",
                                             "install_name",
                                             "external_url",
                                             "legacy_install_name",
                                             "coming_soon",
                                             "description",
                                             "preview_url",
                                             "latest_manifest_url",
                                             "latest_release"};
  EXPECT_EQ(keys, expected);
  // An absent release is written as null, which the optional readers accept. The host is written
  // as its default instead, since a null host is refused on reading.
  EXPECT_TRUE(written["latest_release"].is_null());
  EXPECT_EQ(written["host"], "photoshop");
}

// Writes one catalog in each style and reads it back; equality with the start shows that neither
// style loses a value.
TEST(CatalogJson, FullCatalogRoundTripsInBothStyles) {
  Catalog catalog;
  // The keys need not match item ids when reading: "a" is the minimal item's id, while the second
  // key belongs to neither item.
  catalog.preview_urls = {{"a", "https://p.example/a.png"}, {"素材", "https://p.example/b.png"}};
  catalog.items.push_back(full_item());
  auto minimal = catalog_item_from_json_text(kMinimalItem);
  ASSERT_TRUE(minimal);
  // The bare item puts empty optionals through the same round trip, so a null or left-out key has
  // to read back as empty.
  catalog.items.push_back(*minimal);

  for (JsonStyle style : {JsonStyle::Compact, JsonStyle::Pretty}) {
    auto text = to_json_text(catalog, style);
    ASSERT_TRUE(text) << text.error();
    auto back = catalog_from_json_text(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, catalog);
    if (style == JsonStyle::Compact) {
      // This holds although the full item's release notes contain a line break, because JSON
      // escapes a line feed inside a string as \n.
      EXPECT_EQ(text->find('\n'), std::string::npos);
      EXPECT_TRUE(text->starts_with(R"({"schema_version":1,"preview_urls":{)")) << *text;
      // With the C++ escapes resolved, this is the JSON spelling of the name: the inner quotes and
      // the backslash each carry a backslash, and the tab becomes the two characters \t.
      EXPECT_NE(text->find("\"名字 \\\"quoted\\\" \\\\ \\t\""), std::string::npos) << *text;
    } else {
      // Each level adds two blanks, so the top-level keys sit at two and the first entry of
      // preview_urls at four.
      EXPECT_TRUE(text->starts_with("{\n  \"schema_version\": 1,\n  \"preview_urls\": {\n    "))
          << *text;
    }
  }

  // A release on its own has separate functions. The reading one starts from a parsed value, so
  // the text goes through nlohmann's own parser here and not through the strict reader.
  auto release = to_json_text(*full_item().latest_release);
  ASSERT_TRUE(release);
  EXPECT_EQ(latest_release_from_json(nlohmann::json::parse(*release)).value(),
            *full_item().latest_release);
}

// The key may be missing on input but is written regardless, so rewriting this document adds an
// empty object. Leaving out the style gives compact text.
TEST(CatalogJson, CatalogWithoutPreviewUrlsHasEmptyMapAndWritesEmptyObject) {
  auto catalog = catalog_from_json_text(R"({"schema_version":1,"items":[]})");
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_TRUE(catalog->preview_urls.empty());
  EXPECT_EQ(to_json_text(*catalog).value(), R"({"schema_version":1,"preview_urls":{},"items":[]})");
}

// Places an unknown member at three levels: comment in the catalog, price in the item and extra in
// the release. Unknown members still have to be strict JSON; the error table refuses a repeated
// key inside price.
TEST(CatalogJson, UnknownKeysAreIgnoredEverywhere) {
  const std::string item =
      R"({"id":"a","price":{"eur":[1,2,{"x":null}]},"name":"A","kind":"plugin",)"
      R"("format":"zip_directory","version":"1","install_name":"A",)"
      R"("latest_release":{"manifest_url":"m","version":"v","download_url":"d","extra":true}})";
  auto catalog =
      catalog_from_json_text(R"({"comment":"x","schema_version":1,"items":[)" + item + "]}");
  ASSERT_TRUE(catalog) << catalog.error();
  // Both at() and value() throw when the item or the release is missing, so the test fails here
  // and never reads an empty optional.
  const LatestRelease& release = catalog->items.at(0).latest_release.value();
  EXPECT_EQ(release.manifest_url, "m");
  EXPECT_FALSE(release.preview_url || release.sha256 || release.size_bytes);
}

// The accepting side of the width checks for 16, 32 and 64 bits. One more than each of these
// maxima is refused in the error table below.
TEST(CatalogJson, NumbersAtTheEdgeOfTheirWidthAreAccepted) {
  auto item = catalog_item_from_json_text(
      R"({"id":"a","name":"A","kind":"plugin","format":"zip_directory","version":"1",)"
      R"("install_name":"A","max_3dsmax_year":65535,"size_bytes":18446744073709551615})");
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->years.of(PluginHost::ThreeDsMax).max, 65535);
  EXPECT_EQ(item->size_bytes, UINT64_MAX);
  // Reading checks only the width of the version. Whether the version is supported is left to
  // validate(), which refuses even version 2.
  auto catalog = catalog_from_json_text(R"({"schema_version":4294967295,"items":[]})");
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(catalog->schema_version, 4294967295u);
}

// Each document must fail with a Json error whose text contains the fragment (usually the key).
TEST(CatalogJson, ReadingErrorsNameTheOffendingKey) {
  // Replaces the closing brace of the minimal item with a comma, the extra members and a new
  // brace. For a null host the item then ends in "install_name":"A","host":null}.
  const auto item_with = [](const std::string& extra) {
    return catalog_with_item(kMinimalItem.substr(0, kMinimalItem.size() - 1) + "," + extra + "}");
  };
  // A fragment that includes items[0] also pins the location prefix; one with just the key leaves
  // the rest of the wording free.
  struct Case {
    std::string document;
    std::string fragment;
  };
  // For size_bytes, -1 is a signed number, while 1.5, 1e3, 2.0 and 18446744073709551616 all arrive
  // as floating, so even whole values in those spellings are refused. Null is refused for host,
  // size_bytes, download_url and coming_soon: they have defaults for an absent key but are not
  // optional. The repeated-key rows fail during parsing, before unknown members are ignored, so a
  // repeat inside price counts as well.
  const std::vector<Case> cases = {
      {catalog_with_item(R"({"id":"a","name":"A","kind":"plugin","format":"zip_directory",)"
                         R"("version":"1"})"),
       "items[0]: missing field `install_name`"},
      {R"({"items":[]})", "missing field `schema_version`"},
      {R"({"schema_version":1})", "missing field `items`"},
      {item_with(R"("host":null)"), "invalid type for `host`: null"},
      {catalog_with_item(R"({"id":"a","name":"A","kind":"Plugin","format":"zip_directory",)"
                         R"("version":"1","install_name":"A"})"),
       "unknown variant `Plugin` for `kind`"},
      {item_with(R"("delivery":"Direct")"), "`delivery`"},
      {item_with(R"("min_photoshop_year":65536)"), "`min_photoshop_year`"},
      {item_with(R"("max_sketchup_year":-1)"), "`max_sketchup_year`"},
      {item_with(R"("size_bytes":-1)"), "`size_bytes`"},
      {item_with(R"("size_bytes":1.5)"), "`size_bytes`"},
      {item_with(R"("size_bytes":1e3)"), "`size_bytes`"},
      {item_with(R"("size_bytes":2.0)"), "`size_bytes`"},
      {item_with(R"("size_bytes":18446744073709551616)"), "`size_bytes`"},
      {item_with(R"("size_bytes":null)"), "`size_bytes`"},
      {item_with(R"("download_url":null)"), "`download_url`"},
      {item_with(R"("coming_soon":null)"), "`coming_soon`"},
      {item_with(R"("coming_soon":"true")"), "`coming_soon`"},
      {item_with(R"("description":7)"), "`description`"},
      {item_with(R"("release_notes":[])"), "`release_notes`"},
      {item_with(R"("latest_release":{"manifest_url":"m","version":"v"})"),
       "items[0].latest_release: missing field `download_url`"},
      {item_with(R"("latest_release":{"manifest_url":"m","version":"v","download_url":"d",)"
                 R"("size_bytes":-5})"),
       "`size_bytes`"},
      {item_with(R"("latest_release":[])"), "latest_release"},
      {item_with(R"("name":"B")"), "duplicate field `name`"},
      {item_with(R"("latest_release":{"manifest_url":"m","version":"v","download_url":"d",)"
                 R"("version":"w"})"),
       "duplicate field `version`"},
      {item_with(R"("price":{"x":1,"x":2})"), "duplicate field `x`"},
      {R"({"schema_version":1,"preview_urls":{"a":"https://x","a":"https://y"},"items":[]})",
       "duplicate field `a`"},
      {R"({"schema_version":1,"schema_version":1,"items":[]})", "duplicate field `schema_version`"},
      {R"({"schema_version":4294967296,"items":[]})", "`schema_version`"},
      {R"({"schema_version":-1,"items":[]})", "`schema_version`"},
      {R"({"schema_version":1,"preview_urls":{"a":null},"items":[]})", "`a`"},
      {R"({"schema_version":1,"preview_urls":[],"items":[]})", "`preview_urls`"},
      {R"({"schema_version":1,"items":{}})", "`items`"},
      {R"({"schema_version":1,"items":[null]})", "items[0]"},
      {R"([])", "expected an object"},
      {"\xEF\xBB\xBF"
       R"({"schema_version":1,"items":[]})",
       "byte-order mark"},
      {R"({"schema_version":1,"items":[]} x)", "parse error"},
      {R"({"schema_version":1,"items":[]}{})", "parse error"},
      {R"({"schema_version":1,"items":[)", "parse error"},
      {"", "parse error"},
  };
  // A wrongly accepted document ends the test, because the checks after it need a failed result. A
  // wrong kind or text is only recorded, and the loop goes on.
  for (const Case& c : cases) {
    auto result = catalog_from_json_text(c.document);
    ASSERT_FALSE(result) << c.document;
    EXPECT_EQ(result.error().kind(), ErrorKind::Json) << c.document;
    EXPECT_NE(result.error().detail().find(c.fragment), std::string::npos)
        << c.document << "\n  gave: " << result.error().detail();
  }
}

TEST(CatalogJson, WhiteSpaceAroundTheValueAndByteBuffersAreAccepted) {
  const std::string text = " \n\t{\"schema_version\":1,\"items\":[]}\r\n ";
  // The range copies just the characters of the text. A terminating NUL in the buffer would be
  // refused by the strict reader.
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  auto catalog = catalog_from_json_bytes(bytes);
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(catalog->schema_version, 1u);
}

TEST(CatalogJson, ItemFromAValueBuiltInMemory) {
  // Values built in memory may hold non-negative numbers as signed integers.
  nlohmann::json value = nlohmann::json::parse(kMinimalItem);
  // nlohmann stores an int as a signed number, whereas its parser stores 2026 as unsigned. A
  // reader that accepted only the unsigned kind would refuse this value.
  value["max_photoshop_year"] = static_cast<int>(2026);
  value["size_bytes"] = static_cast<long>(12);
  auto item = catalog_item_from_json(value);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->years.of(PluginHost::Photoshop).max, 2026);
  EXPECT_EQ(item->size_bytes, 12u);
  // Converted to 64 unsigned bits, -1 would become 18446744073709551615, so the sign has to be
  // checked before any conversion.
  value["size_bytes"] = -1;
  EXPECT_FALSE(catalog_item_from_json(value));
}

// nlohmann checks UTF-8 when it serialises, not when a string is stored. The bad name therefore
// enters the JSON value unnoticed, and the failure comes from the dump.
TEST(CatalogJson, WritingInvalidUtf8FailsAsJsonError) {
  CatalogItem item = full_item();
  // The byte 0xC3 opens a two-byte UTF-8 sequence, and nothing follows it.
  item.name = "bad \xC3";
  auto text = to_json_text(item);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), ErrorKind::Json);
}

}  // namespace
}  // namespace qelmar
