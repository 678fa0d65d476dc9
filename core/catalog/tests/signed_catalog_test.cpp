// Catalogs and release manifests with signatures, against a loopback server, with keys made at
// test time.
#include <gtest/gtest.h>

#include <functional>

#include "core/catalog/cached_catalog_provider.hpp"
#include "core/catalog/http_catalog_provider.hpp"
#include "core/catalog/latest_manifest.hpp"
#include "core/catalog/tests/catalog_fixtures.hpp"
#include "core/trust/tests/trust_fixtures.hpp"
#include "core/trust/version_ratchet.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TestSigningKey;

constexpr std::int64_t kNow = 1'900'000'000;  // 2030-03-17

class SignedCatalogTest : public ::testing::Test {
 protected:
  // Serves `body` at /plugins.json with a signature by `signer` for this role and version.
  void publish(const std::string& body, std::string_view role, std::uint64_t version,
               const TestSigningKey* signer = nullptr,
               std::string_view expires = "2099-01-01T00:00:00Z") {
    server_.serve_bytes("/plugins.json", body);
    server_.serve_bytes(
        "/plugins.json.minisig",
        (signer ? *signer : key_).sign(body, TestSigningKey::comment(role, version, expires)));
  }

  // A new verifier on the same state database, as a new process would make.
  std::shared_ptr<CatalogVerifier> verifier() {
    auto keys = CatalogVerifier::read_keys({key_.public_key_line()});
    EXPECT_TRUE(keys) << keys.error();
    return std::make_shared<CatalogVerifier>(*keys, dir_ / "state.sqlite", [] { return kNow; });
  }

  CachedCatalogProvider provider(const std::shared_ptr<CatalogVerifier>& trust_verifier,
                                 const std::string& role = "plugins") {
    auto http = HttpCatalogProvider::with_options(
        server_.url("/plugins.json"), {.timeout = 5s, .extra_ca_file = server_.ca_file()});
    EXPECT_TRUE(http) << http.error();
    http->require_signature({trust_verifier, role});
    CachedCatalogProvider cached(std::make_unique<HttpCatalogProvider>(std::move(*http)), cache_,
                                 21600s);
    cached.require_signature({trust_verifier, role});
    return cached;
  }

  test::HttpsTestServer server_;
  test::TempDir dir_;
  TestSigningKey key_, stranger_;
  const fs::path cache_ = dir_ / "catalog" / "plugins.json";
  const std::string body_ = test::sample_catalog_text(2);
};

TEST_F(SignedCatalogTest, KeepsTheSignedBytesAndChecksThemAgainOnEveryRead) {
  publish(body_, "plugins", 3);
  auto verify = verifier();
  auto cached = provider(verify);
  auto loaded = cached.load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, test::sample_catalog(2));
  // The bytes as served (not rewritten) and the signature beside them.
  EXPECT_EQ(test::read_file(cache_), body_);
  EXPECT_NE(test::read_file(cache_signature_path(cache_))
                .find("trusted comment: qelmar-catalog role=plugins version=3 "),
            std::string::npos);
  auto again = cached.read_cache();
  ASSERT_TRUE(again && *again) << (again ? "no cache" : again.error().to_string());

  // An edited cache is refused on read; a fresh but failing cache makes load() fetch again.
  test::write_file(cache_, test::sample_catalog_text(1));
  auto refused = cached.read_cache();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::VerificationFailed);
  server_.reset_counts();
  ASSERT_TRUE(cached.load());
  EXPECT_EQ(server_.request_count("/plugins.json"), 1u);
  EXPECT_EQ(test::read_file(cache_), body_);

  // A cache without its signature is not used either.
  fs::remove(cache_signature_path(cache_));
  auto unsigned_cache = cached.read_cache();
  ASSERT_FALSE(unsigned_cache);
  EXPECT_EQ(verify->failures().back().kind, TrustFailureKind::BadSignature);
}

// Forged, replayed, expired, mixed-up and malformed signatures served for real: each fetch
// fails as VerificationFailed, the verifier says why, and the cache stays as it was.
TEST_F(SignedCatalogTest, RefusedFetchesLeaveTheCacheAlone) {
  publish(body_, "plugins", 5);
  ASSERT_TRUE(provider(verifier()).load_fresh());
  const std::string kept = test::read_file(cache_);
  const std::string other = test::sample_catalog_text(4);

  struct Case {
    const char* what;
    std::function<void()> serve;
    TrustFailureKind kind;
  };
  const Case cases[] = {
      {"no signature served",
       [&] {
         server_.serve_bytes("/plugins.json", other);
         server_.serve_status("/plugins.json.minisig", 404);
       },
       TrustFailureKind::BadSignature},
      {"signature over 4 KiB",
       [&] {
         server_.serve_bytes("/plugins.json", other);
         server_.serve_bytes(
             "/plugins.json.minisig",
             key_.sign(other, TestSigningKey::comment("plugins", 6)) + std::string(5000, '\n'));
       },
       TrustFailureKind::BadSignature},
      {"empty signature",
       [&] {
         server_.serve_bytes("/plugins.json", other);
         server_.serve_bytes("/plugins.json.minisig", "");
       },
       TrustFailureKind::BadSignature},
      {"forged by another key", [&] { publish(other, "plugins", 6, &stranger_); },
       TrustFailureKind::BadSignature},
      {"signature of another document",
       [&] {
         server_.serve_bytes("/plugins.json", other);
         server_.serve_bytes("/plugins.json.minisig",
                             key_.sign(body_, TestSigningKey::comment("plugins", 6)));
       },
       TrustFailureKind::BadSignature},
      {"materials catalog served as plugins", [&] { publish(other, "materials", 6); },
       TrustFailureKind::WrongRole},
      {"expired", [&] { publish(other, "plugins", 6, nullptr, "2030-01-01T00:00:00Z"); },
       TrustFailureKind::Expired},
      {"older version replayed", [&] { publish(other, "plugins", 4); }, TrustFailureKind::Rollback},
  };
  for (const auto& c : cases) {
    c.serve();
    auto verify = verifier();
    auto fetched = provider(verify).load_fresh();
    ASSERT_FALSE(fetched) << c.what;
    EXPECT_EQ(fetched.error().kind(), ErrorKind::VerificationFailed) << c.what;
    ASSERT_EQ(verify->failures().size(), 1u) << c.what;
    EXPECT_EQ(verify->failures()[0].kind, c.kind) << c.what << ": " << fetched.error();
    EXPECT_EQ(test::read_file(cache_), kept) << c.what;
    // The cached copy, checked again, is still the fallback.
    auto fallback = provider(verifier()).read_cache();
    ASSERT_TRUE(fallback && *fallback) << c.what;
  }
}

TEST_F(SignedCatalogTest, TheVersionRatchetSurvivesRestartsAndCacheDeletion) {
  publish(body_, "plugins", 8);
  ASSERT_TRUE(provider(verifier()).load());
  fs::remove_all(dir_ / "catalog");

  // A new process, no cache, and the server replays version 7.
  publish(test::sample_catalog_text(1), "plugins", 7);
  auto verify = verifier();
  auto replayed = provider(verify).load();
  ASSERT_FALSE(replayed);
  ASSERT_EQ(verify->failures().size(), 1u);
  EXPECT_EQ(verify->failures()[0].version, 7u);
  EXPECT_EQ(verify->failures()[0].highest, 8u);
  EXPECT_FALSE(fs::exists(cache_));

  // The same version again is accepted only as the same bytes.
  publish(body_, "plugins", 8);
  EXPECT_TRUE(provider(verifier()).load());
  publish(test::sample_catalog_text(3), "plugins", 8);
  EXPECT_FALSE(provider(verifier()).load_fresh());
  publish(test::sample_catalog_text(3), "plugins", 9);
  EXPECT_TRUE(provider(verifier()).load_fresh());
}

// The version is recorded only once the cache holds the document: a fetch whose cache cannot
// be written records nothing (after a power cut in between, a cache older than the record
// would be refused as a rollback).
TEST_F(SignedCatalogTest, AFetchRecordsItsVersionOnlyOnceTheCacheHoldsIt) {
  publish(body_, "plugins", 5);
  const auto recorded = [&]() -> std::optional<std::uint64_t> {
    auto ratchet = VersionRatchet::open(dir_ / "state.sqlite");
    EXPECT_TRUE(ratchet) << ratchet.error();
    auto highest = ratchet->highest_of_role("plugins");
    EXPECT_TRUE(highest) << highest.error();
    return *highest;
  };
  const fs::path blocker = cache_ / "blocker";
  fs::create_directories(blocker);
  auto verify = verifier();
  auto cached = provider(verify);
  auto blocked = cached.load_fresh();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), ErrorKind::Io);
  EXPECT_EQ(recorded(), std::nullopt);

  // The same verifier records at once again when it checks afterwards.
  fs::remove_all(cache_);
  auto loaded = cached.load_fresh();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(recorded(), std::optional<std::uint64_t>(5));
  EXPECT_FALSE(verify->deferring());
}

// A catalog of many blocks is hashed piece by piece as it arrives and as its cache is read: a
// change in its last block is caught on both paths.
TEST_F(SignedCatalogTest, ALargeCatalogIsCheckedOverAllItsBlocks) {
  const std::string large = test::sample_catalog_text(2000);
  // Past the size where the cached read hashes on a second thread beside the read.
  ASSERT_GT(large.size(), std::size_t{1} << 20);
  publish(large, "plugins", 2);
  auto verify = verifier();
  auto cached = provider(verify);
  auto loaded = cached.load_fresh();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->items.size(), 2000u);
  auto again = cached.read_cache();
  ASSERT_TRUE(again && *again) << (again ? "no cache" : again.error().to_string());

  const std::string changed = large + "\n";
  const auto refused_for_its_bytes = [&](const char* path) {
    ASSERT_FALSE(verify->failures().empty()) << path;
    EXPECT_EQ(verify->failures().back().detail, "the signature does not match the document")
        << path;
  };
  server_.serve_bytes("/plugins.json", changed);
  auto fetched = cached.load_fresh();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind(), ErrorKind::VerificationFailed);
  refused_for_its_bytes("fetch");
  EXPECT_EQ(test::read_file(cache_), large);

  test::write_file(cache_, changed);
  auto read = cached.read_cache();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::VerificationFailed);
  refused_for_its_bytes("cache");
  EXPECT_EQ(verify->failures().size(), 2u);
}

TEST_F(SignedCatalogTest, ManifestsAreCheckedForTheirItemsRole) {
  const std::string manifest =
      R"({"schema":"varnel-installer/v1","version":"2.0.0","macos":{"downloadUrl":"https://e.example/p.zip"}})";
  server_.serve_bytes("/installer.json", manifest);
  const auto load = [&](const std::string& role) {
    auto client = HttpClient::create({.timeout = 5s, .extra_ca_file = server_.ca_file()});
    EXPECT_TRUE(client);
    LatestManifestProvider provider(server_.url("/installer.json"), std::move(*client));
    auto verify = verifier();
    provider.require_signature({verify, role});
    return provider.load_macos();
  };
  EXPECT_FALSE(load("latest:tolvik"));  // no signature served
  server_.serve_bytes("/installer.json.minisig",
                      key_.sign(manifest, TestSigningKey::comment("latest:tolvik", 1)));
  auto release = load("latest:tolvik");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "2.0.0");
  auto mixed_up = load("latest:other-item");
  ASSERT_FALSE(mixed_up);
  EXPECT_EQ(mixed_up.error().kind(), ErrorKind::VerificationFailed);
}

}  // namespace
}  // namespace qelmar
