/*
 * Follows a release manifest from JSON text to a release that can be applied to a catalog item.
 * Parsing checks keys and value types, latest_release_from_artifact() then checks the schema tag
 * and the release rules, and the provider runs both on a document fetched from a local HTTPS
 * server and picks the macos artifact. Applying the release is stricter again, as it insists on a
 * checksum.
 */
#include "core/catalog/latest_manifest.hpp"

#include <gtest/gtest.h>

#include "core/catalog/apply_latest_release.hpp"
#include "core/catalog/tests/catalog_fixtures.hpp"
#include "tests/support/https_test_server.hpp"

namespace qelmar {
namespace {

using namespace std::chrono_literals;

const std::string kSha(64, 'b');
const std::string kPackage = "https://download.qelmar.example/p/tool-2.0.zip";

// Pastes its arguments in as raw JSON: `macos` is a whole value, and `extra` has to begin with its
// own comma. manifest("null") gives {"schema":"varnel-installer/v1","version":"2.0","macos":null}.
std::string manifest(const std::string& macos, const std::string& schema = "varnel-installer/v1",
                     const std::string& extra = "") {
  return R"({"schema":")" + schema + R"(","version":"2.0")" + extra + R"(,"macos":)" + macos + "}";
}

struct ParseCase {
  const char* name;
  std::string text;
  bool parses;
};

TEST(LatestManifestParseTest, ArtifactKeysAndStrictness) {
  // The preview and size keys have two spellings, but giving both is an error, as is repeating a
  // key; the download address has just the camelCase one. Sizes are unsigned 64-bit:
  // 18446744073709551615 is the largest that fits and one more fails. Addresses, checksums and the
  // schema tag are not judged here, which is why "u" and "s" pass.
  const ParseCase cases[] = {
      {"camelCase", manifest(R"({"downloadUrl":"u","previewUrl":"p","sizeBytes":5,"sha256":"s"})"),
       true},
      {"snake_case besides downloadUrl",
       manifest(R"({"downloadUrl":"u","preview_url":"p","size_bytes":5,"sha256":"s"})"), true},
      {"snake_case download_url", manifest(R"({"download_url":"u","size_bytes":5})"), false},
      {"both preview names", manifest(R"({"downloadUrl":"u","previewUrl":"p","preview_url":"p"})"),
       false},
      {"both size names", manifest(R"({"downloadUrl":"u","sizeBytes":1,"size_bytes":1})"), false},
      {"same key twice", manifest(R"({"downloadUrl":"u","downloadUrl":"v"})"), false},
      {"nulls where allowed",
       manifest(R"({"downloadUrl":"u","previewUrl":null,"sizeBytes":null,"sha256":null})",
                "varnel-installer/v1", R"(,"windows":null)"),
       true},
      {"null address", manifest(R"({"downloadUrl":null})"), false},
      {"negative size", manifest(R"({"downloadUrl":"u","sizeBytes":-1})"), false},
      {"fractional size", manifest(R"({"downloadUrl":"u","sizeBytes":1.5})"), false},
      {"size beyond 64 bits", manifest(R"({"downloadUrl":"u","sizeBytes":18446744073709551616})"),
       false},
      {"largest size", manifest(R"({"downloadUrl":"u","sizeBytes":18446744073709551615})"), true},
      {"unknown keys",
       manifest(R"({"downloadUrl":"u","arch":"arm64"})", "varnel-installer/v1",
                R"(,"notes":{"x":[1]})"),
       true},
      {"windows without address",
       manifest(R"({"downloadUrl":"u"})", "varnel-installer/v1", R"(,"windows":{"sha256":"x"})"),
       false},
      {"macos absent", R"({"schema":"s","version":"1"})", true},
      {"no version", R"({"schema":"s","macos":null})", false},
      {"schema null", R"({"schema":null,"version":"1"})", false},
      {"repeated top-level key", R"({"schema":"s","version":"1","version":"2"})", false},
      {"trailing content", manifest(R"({"downloadUrl":"u"})") + "x", false},
      {"not an object", "[]", false},
  };
  for (const auto& c : cases) {
    auto parsed = latest_manifest_from_json_text(c.text);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.name;
    if (!parsed) {
      EXPECT_EQ(parsed.error().kind(), ErrorKind::Json) << c.name;
    }
  }
  auto snake = latest_manifest_from_json_text(
      manifest(R"({"downloadUrl":"u","preview_url":"p","size_bytes":5,"sha256":"s"})"));
  ASSERT_TRUE(snake);
  // The artifact lists size before checksum, while LatestRelease below has checksum before size.
  // The extra parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(snake->macos, (LatestArtifact{"u", "p", 5, "s"}));
  EXPECT_EQ(snake->version, "2.0");
  EXPECT_FALSE(snake->windows);
}

struct ReleaseCase {
  const char* name;
  std::string schema;
  LatestArtifact artifact;
  std::string version;
  // Empty means that the release is expected to be accepted.
  std::optional<CoreError> error;
};

TEST(LatestReleaseFromArtifactTest, ChecksTagThenReleaseRule) {
  const std::string url = "https://download.qelmar.example/tool/installer.json";
  // The upper-case tag comes with a bad address too, yet the tag error is expected, so the tag is
  // checked first and by exact case. U+3000 is a wide space, so that version counts as blank. The
  // short checksum has 63 digits instead of 64. A size of 0 is refused, although a missing size is
  // accepted for the local file.
  const ReleaseCase cases[] = {
      {"complete", "varnel-installer/v1", {kPackage, "https://x/p.png", 10, kSha}, "2.0", {}},
      {"local file without checksum",
       "varnel-installer/v1",
       {"file:///tmp/p.zip", {}, {}, {}},
       "2.0",
       {}},
      {"other tag",
       "varnel-installer/v2",
       {kPackage, {}, 10, kSha},
       "2.0",
       CoreError::invalid_catalog("unsupported installer manifest schema 'varnel-installer/v2'")},
      {"tag in upper case",
       "VARNEL-INSTALLER/V1",
       {"http://bad", {}, 10, kSha},
       "2.0",
       CoreError::invalid_catalog("unsupported installer manifest schema 'VARNEL-INSTALLER/V1'")},
      {"blank version",
       "varnel-installer/v1",
       {kPackage, {}, 10, kSha},
       " \u3000",
       CoreError::invalid_catalog("latest release has an empty version")},
      {"plain http package",
       "varnel-installer/v1",
       {"http://a/p.zip", {}, 10, kSha},
       "2.0",
       CoreError::unsupported_url("http://a/p.zip")},
      {"plain http preview",
       "varnel-installer/v1",
       {kPackage, "http://a/p.png", 10, kSha},
       "2.0",
       CoreError::unsupported_url("http://a/p.png")},
      {"short checksum",
       "varnel-installer/v1",
       {kPackage, {}, 10, kSha.substr(1)},
       "2.0",
       CoreError::invalid_catalog("latest release has an invalid SHA-256")},
      {"zero size",
       "varnel-installer/v1",
       {kPackage, {}, 0, kSha},
       "2.0",
       CoreError::invalid_catalog("latest release has an empty package size")},
  };
  for (const auto& c : cases) {
    // Both artifacts inside the manifest are left empty, because the one to check is passed
    // separately.
    auto release = latest_release_from_artifact(url, {c.schema, c.version, {}, {}}, c.artifact);
    if (c.error) {
      ASSERT_FALSE(release) << c.name;
      EXPECT_EQ(release.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(release) << c.name << ": " << release.error();
      EXPECT_EQ(*release,
                (LatestRelease{url, c.version, c.artifact.download_url, c.artifact.preview_url,
                               c.artifact.sha256, c.artifact.size_bytes}))
          << c.name;
    }
  }
}

class LatestManifestProviderTest : public ::testing::Test {
 protected:
  Result<LatestRelease> load(const std::string& path) {
    // The provider takes over the client, so a new one is made for each load.
    auto client = HttpClient::create({.timeout = 20s, .extra_ca_file = server_.ca_file()});
    if (!client) return fail(client.error());
    return LatestManifestProvider(server_.url(path), std::move(*client)).load_macos();
  }

  test::HttpsTestServer server_;
};

TEST_F(LatestManifestProviderTest, ReadsTheMacosArtifact) {
  // The windows address would break the address rule, but it does not matter here because
  // load_macos() judges the macos artifact alone.
  server_.serve_bytes(
      "/tool/installer.json",
      manifest(R"({"downloadUrl":")" + kPackage + R"(","previewUrl":"https://x/p.png",)" +
                   R"("sizeBytes":42,"sha256":")" + kSha + R"("})",
               "varnel-installer/v1", R"(,"windows":{"downloadUrl":"ftp://ignored"})"));
  auto release = load("/tool/installer.json");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(*release, (LatestRelease{server_.url("/tool/installer.json"), "2.0", kPackage,
                                     "https://x/p.png", kSha, 42}));
}

TEST_F(LatestManifestProviderTest, ReleaseWithoutChecksumLoadsButDoesNotApply) {
  server_.serve_bytes("/m.json", manifest(R"({"downloadUrl":")" + kPackage + R"("})"));
  auto release = load("/m.json");
  ASSERT_TRUE(release) << release.error();
  EXPECT_FALSE(release->sha256);
  EXPECT_FALSE(release->size_bytes);

  CatalogItem item = test::sample_item(1);
  // Loading accepts a release without a checksum, so the refusal has to come from
  // apply_latest_release(), before anything could be installed unverified. The id in the message
  // comes from sample_item(1).
  item.latest_release = *release;
  auto applied = apply_latest_release(item);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), CoreError::verification_failed(
                                 "latest release for 'plugin-1' does not provide SHA-256"));
}

TEST_F(LatestManifestProviderTest, Failures) {
  // Both the tag and the artifact are wrong here. The error expected below is the missing
  // artifact, so that check comes before the tag check.
  server_.serve_bytes("/no-macos.json", R"({"schema":"varnel-installer/v2","version":"2"})");
  server_.serve_bytes("/v2.json",
                      manifest(R"({"downloadUrl":")" + kPackage + R"("})", "varnel-installer/v2"));
  server_.serve_bytes("/snake.json", manifest(R"({"download_url":")" + kPackage + R"("})"));
  server_.serve_bytes("/html.json", "<html></html>");
  server_.serve_status("/gone.json", 404);
  // The body is a usable manifest, so the failure must come from the status.
  server_.serve_status("/error.json", 500, manifest(R"({"downloadUrl":")" + kPackage + R"("})"));

  EXPECT_EQ(load("/no-macos.json").error(),
            CoreError::invalid_catalog("installer manifest has no macos artifact"));
  EXPECT_EQ(
      load("/v2.json").error(),
      CoreError::invalid_catalog("unsupported installer manifest schema 'varnel-installer/v2'"));
  // The first two fail in parsing, which gives Json when the parser is called directly; the
  // provider turns that into Http, the same kind as for a bad status.
  for (const char* path : {"/snake.json", "/html.json", "/gone.json", "/error.json"}) {
    auto release = load(path);
    ASSERT_FALSE(release) << path;
    EXPECT_EQ(release.error().kind(), ErrorKind::Http) << path << ": " << release.error();
  }
  server_.stop();
  // The same address gave an invalid catalog error while the server ran, so the new kind comes
  // from the lost connection.
  EXPECT_EQ(load("/v2.json").error().kind(), ErrorKind::Http);
}

}  // namespace
}  // namespace qelmar
