/*
 * Tests how prepare_install_item changes a catalog item in place before an install. A refusal
 * comes back as a value and a broken item as an error; after either one the item must equal a copy
 * taken just before the call. When a release is synced, its version, URL, digest and size replace
 * the item's own.
 */
#include "core/manager/install_item.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/install/tests/install_fixture.hpp"

namespace qelmar {
namespace {

const std::string kManifest = "https://download.qelmar.example/pack/release.json";
// 64 hex digits, the length of a SHA-256 digest, so its form is valid.
const std::string kReleaseSha(64, 'b');

CatalogItem pack() {
  return test::make_item("pack", PackageKind::Asset, PackageFormat::ZipAsset, PluginHost::Photoshop,
                         "Pack");
}

LatestRelease release() {
  return {kManifest,    "2.0.0",     "https://download.qelmar.example/pack-2.0.0.zip",
          std::nullopt, kReleaseSha, 4096};
}

TEST(PrepareInstallItem, RefusalsAndFailuresLeaveTheItemAsItWas) {
  struct Case {
    const char* name;
    void (*change)(CatalogItem&);
    std::optional<InstallItemRefusal> refusal;  // nothing: an error of this kind
    ErrorKind error = ErrorKind::InvalidCatalog;
  };
  const Case cases[] = {
      {"external delivery, even with an unsynced release",
       [](CatalogItem& i) {
         i.delivery = DeliveryMode::External;
         i.external_url = "https://share.example/pack";
         // This URL without a release would by itself give ReleaseNotSynced, so the case also
         // shows that external delivery is decided first.
         i.latest_manifest_url = kManifest;
       },
       InstallItemRefusal::ExternalDelivery},
      {"release not synced", [](CatalogItem& i) { i.latest_manifest_url = kManifest; },
       InstallItemRefusal::ReleaseNotSynced},
      {"release without a digest",
       [](CatalogItem& i) {
         i.latest_manifest_url = kManifest;
         i.latest_release = release();
         i.latest_release->sha256.reset();
       },
       std::nullopt, ErrorKind::VerificationFailed},
      {"item that breaks its rule", [](CatalogItem& i) { i.sha256 = "not hex"; }, std::nullopt,
       ErrorKind::InvalidCatalog},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogItem item = pack();
    c.change(item);
    // Copied after the case's change, so the last check sees only what the call did.
    const CatalogItem before = item;
    auto outcome = prepare_install_item(item);
    if (c.refusal) {
      // A refusal still counts as a successful outcome; only an error makes this false.
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(*outcome, *c.refusal);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind(), c.error);
    }
    EXPECT_EQ(item, before);
  }
}

TEST(PrepareInstallItem, ASyncedReleaseBecomesThePackage) {
  CatalogItem item = pack();
  EXPECT_EQ(prepare_install_item(item).value(), InstallItemRefusal::None);
  // None alone does not mean a release was applied: here the item stays as it was.
  EXPECT_EQ(item, pack());

  item.latest_manifest_url = kManifest;
  item.latest_release = release();
  EXPECT_EQ(prepare_install_item(item).value(), InstallItemRefusal::None);
  EXPECT_EQ(item.version, "2.0.0");
  EXPECT_EQ(item.download_url, "https://download.qelmar.example/pack-2.0.0.zip");
  EXPECT_EQ(item.sha256, kReleaseSha);
  EXPECT_EQ(item.size_bytes, 4096u);
}

}  // namespace
}  // namespace qelmar
