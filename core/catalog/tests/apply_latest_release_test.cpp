/*
 * Tests apply_latest_release(), which copies a resolved release's package fields into its catalog
 * item. One test applies a release several times to the same item and checks what is copied and
 * what is kept; the other runs a table of broken items and expects an exact error with the item
 * left as it was. Both start from the sample item and complete_release().
 */
#include "core/catalog/apply_latest_release.hpp"

#include <gtest/gtest.h>

#include "core/catalog/tests/catalog_fixtures.hpp"

namespace qelmar {
namespace {

// Upper-case hex, so the comparison below also shows that the checksum is copied without changing
// its case.
const std::string kSha(64, 'C');

LatestRelease complete_release() {
  return {"https://download.qelmar.example/tool/installer.json",
          "2.0",
          "https://download.qelmar.example/tool-2.0.rbz",
          std::nullopt,
          kSha,
          4242};
}

TEST(ApplyLatestReleaseTest, CopiesThePackageAndKeepsTheRelease) {
  CatalogItem item = test::sample_item(1);
  item.latest_manifest_url = "https://download.qelmar.example/tool/installer.json";
  item.latest_release = complete_release();
  // Copied once the release is set, so the equality below also requires the release to stay on the
  // item.
  CatalogItem expected = item;
  expected.version = "2.0";
  expected.download_url = "https://download.qelmar.example/tool-2.0.rbz";
  expected.sha256 = kSha;
  expected.size_bytes = 4242;

  ASSERT_TRUE(apply_latest_release(item));
  EXPECT_EQ(item, expected);  // nothing else changed, no preview appeared
  ASSERT_TRUE(item.latest_release);
  EXPECT_TRUE(item.validate());

  item.preview_url = "https://download.qelmar.example/old.png";
  item.latest_release->preview_url = "https://download.qelmar.example/new.png";
  ASSERT_TRUE(apply_latest_release(item));
  EXPECT_EQ(item.preview_url, "https://download.qelmar.example/new.png");

  item.latest_release->preview_url.reset();
  ASSERT_TRUE(apply_latest_release(item));
  EXPECT_EQ(item.preview_url, "https://download.qelmar.example/new.png");  // kept its own
}

struct ApplyCase {
  const char* name;
  void (*change)(CatalogItem&);
  CoreError error;
};

TEST(ApplyLatestReleaseTest, FailuresLeaveTheItemUnchanged) {
  const ApplyCase cases[] = {
      {"external item",
       [](CatalogItem& i) {
         // The release is removed too, so the expected error shows that the delivery mode is
         // checked before the release's presence.
         i.delivery = DeliveryMode::External;
         i.latest_release.reset();
       },
       CoreError::invalid_catalog(
           "external item 'plugin-1' cannot resolve a direct download release")},
      {"no release", [](CatalogItem& i) { i.latest_release.reset(); },
       CoreError::invalid_catalog("item 'plugin-1' has no resolved latest release")},
      {"invalid release", [](CatalogItem& i) { i.latest_release->download_url = "http://x"; },
       CoreError::unsupported_url("http://x")},
      {"no checksum and no size",
       [](CatalogItem& i) {
         // With both missing the checksum is the one reported, so it is checked before the size.
         i.latest_release->sha256.reset();
         i.latest_release->size_bytes.reset();
       },
       CoreError::verification_failed("latest release for 'plugin-1' does not provide SHA-256")},
      {"no size", [](CatalogItem& i) { i.latest_release->size_bytes.reset(); },
       CoreError::verification_failed(
           "latest release for 'plugin-1' does not provide package size")},
  };
  for (const auto& c : cases) {
    CatalogItem item = test::sample_item(1);
    item.latest_release = complete_release();
    c.change(item);
    // Taken after the change, so that only what apply_latest_release() did can make a difference.
    const CatalogItem before = item;
    auto applied = apply_latest_release(item);
    ASSERT_FALSE(applied) << c.name;
    EXPECT_EQ(applied.error(), c.error) << c.name;
    EXPECT_EQ(item, before) << c.name;
  }
}

}  // namespace
}  // namespace qelmar
