/*
 * Exercises CatalogVerifier with signatures made by random test keys and with files written by the
 * minisign program. Each test builds a verifier with a fixed clock over a state database in a
 * temporary folder, verifies a document for a role, and then examines the result, the recorded
 * failures or the stored version. The database path is shared by the verifiers of one test and by
 * highest(), so the steps of a test build on each other: a version accepted early decides which
 * later ones are refused.
 */
#include "core/trust/catalog_verifier.hpp"

#include <gtest/gtest.h>

#include "core/system/process.hpp"
#include "core/trust/tests/trust_fixtures.hpp"
#include "core/trust/version_ratchet.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

using test::TestSigningKey;

// A fixed clock keeps the expiry cases independent of the day the tests run. The time is 17:46:40
// UTC, so an expiry at midnight of the same day has already passed.
constexpr std::int64_t kNow = 1'900'000'000;  // 2030-03-17

class CatalogVerifierTest : public ::testing::Test {
 protected:
  // Sends the keys through their text form and read_keys(), so a verifier gets them the way they
  // are read from key lines.
  CatalogVerifier make(const std::vector<const TestSigningKey*>& trusted) const {
    std::vector<std::string> lines;
    lines.reserve(trusted.size());
    for (const auto* key : trusted) lines.push_back(key->public_key_line());
    auto keys = CatalogVerifier::read_keys(lines);
    EXPECT_TRUE(keys) << keys.error();
    return CatalogVerifier(*keys, folder.path() / "state.sqlite", [] { return kNow; });
  }
  // Reads the stored version through a ratchet of its own, not through the verifier, which shows
  // that it reached the database. The result is empty when this key has no accepted version for
  // the role.
  std::optional<AcceptedVersion> highest(std::string_view role, const TestSigningKey& key) {
    auto ratchet = VersionRatchet::open(folder.path() / "state.sqlite");
    EXPECT_TRUE(ratchet) << ratchet.error();
    const auto id = CatalogVerifier::read_keys({key.public_key_line()})->front().key_id_hex();
    auto found = ratchet->highest(role, id);
    EXPECT_TRUE(found) << found.error();
    return *found;
  }

  test::TempDir folder;
  // GoogleTest builds a new fixture for each test, so keys and database start fresh every time. No
  // test lists stranger as trusted.
  TestSigningKey key, rotated, stranger;
  const std::string document = R"({"schema_version":1,"items":[]})";
};

TEST_F(CatalogVerifierTest, AcceptsATrustedSignatureAndRecordsItsVersion) {
  auto verifier = make({&key, &rotated});
  auto comment = verifier.verify("plugins", document,
                                 key.sign(document, TestSigningKey::comment("plugins", 7)));
  ASSERT_TRUE(comment) << comment.error();
  EXPECT_EQ(comment->version, 7u);
  // A key listed before it is used signs as well as the first one.
  auto next = verifier.verify("materials", document,
                              rotated.sign(document, TestSigningKey::comment("materials", 1)));
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(verifier.failures().empty());
  ASSERT_TRUE(highest("plugins", key));
  EXPECT_EQ(highest("plugins", key)->version, 7u);
  // Versions are kept per key as well as per role: the 7 accepted from the first key does not
  // appear under the second, though both are trusted.
  EXPECT_FALSE(highest("plugins", rotated));
}

// Forged, replayed, expired, mixed-up and malformed signatures: each is refused with its kind,
// and none changes the version already accepted.
TEST_F(CatalogVerifierTest, RefusesForgedExpiredMixedUpAndMalformedSignatures) {
  auto verifier = make({&key});
  // Version 5 is the baseline for the table. Cases that carry 9 are above it, so their refusal
  // cannot be put down to a rollback, while the replay with 4 is below it.
  ASSERT_TRUE(verifier.verify("plugins", document,
                              key.sign(document, TestSigningKey::comment("plugins", 5))));
  const std::string good = key.sign(document, TestSigningKey::comment("plugins", 6));
  std::string edited_comment = good;
  // Both texts have 9 characters, so only the digit changes. The signature over the document still
  // holds, and the global signature over the comment does not.
  edited_comment.replace(edited_comment.find("version=6"), 9, "version=9");
  std::string flipped = good;
  // Alters the 20th character of the Base64 line. Algorithm and key id fill the first 10 bytes,
  // about 13 characters, so the change lands in the signature bytes. 'B' becomes 'C' and still
  // decodes, 'A' becomes '@' and does not; BadSignature is expected either way.
  flipped[flipped.find('\n') + 20] ^= 1;

  struct Case {
    const char* what;
    std::string body;
    std::string signature;
    TrustFailureKind kind;
  };
  // The order matters, because the checks after the loop address "expired" and "replayed older
  // version" by position, 14 and 15. New cases belong at the end, or those numbers must move.
  const Case cases[] = {
      {"missing", document, "", TrustFailureKind::BadSignature},
      {"oversized", document, good + std::string(4096, '\n'), TrustFailureKind::BadSignature},
      {"not minisign", document, "untrusted comment: x\nnot base64\n",
       TrustFailureKind::BadSignature},
      {"untrusted key", document, stranger.sign(document, TestSigningKey::comment("plugins", 9)),
       TrustFailureKind::BadSignature},
      {"changed document", document + " ", good, TrustFailureKind::BadSignature},
      {"changed signature", document, flipped, TrustFailureKind::BadSignature},
      {"edited trusted comment", document, edited_comment, TrustFailureKind::BadSignature},
      {"legacy form", document, key.sign(document, TestSigningKey::comment("plugins", 9), true),
       TrustFailureKind::BadSignature},
      {"no fields", document, key.sign(document, "qelmar-catalog"), TrustFailureKind::BadSignature},
      {"extra space", document,
       key.sign(document, "qelmar-catalog role=plugins  version=9 expires=2099-01-01T00:00:00Z"),
       TrustFailureKind::BadSignature},
      {"second version", document,
       key.sign(document,
                "qelmar-catalog role=plugins version=9 version=9 expires=2099-01-01T00:00:00Z"),
       TrustFailureKind::BadSignature},
      {"unparsable expiry", document,
       key.sign(document, TestSigningKey::comment("plugins", 9, "2099-01-01 00:00:00")),
       TrustFailureKind::BadSignature},
      {"version above 2^63 - 1", document,
       key.sign(document, TestSigningKey::comment("plugins", 9223372036854775808ULL)),
       TrustFailureKind::BadSignature},
      {"another role", document, key.sign(document, TestSigningKey::comment("materials", 9)),
       TrustFailureKind::WrongRole},
      {"expired", document,
       key.sign(document, TestSigningKey::comment("plugins", 9, "2030-03-17T00:00:00Z")),
       TrustFailureKind::Expired},
      {"replayed older version", document,
       key.sign(document, TestSigningKey::comment("plugins", 4)), TrustFailureKind::Rollback},
      {"other bytes at the same version", document + "\n",
       key.sign(document + "\n", TestSigningKey::comment("plugins", 5)),
       TrustFailureKind::BadSignature},
  };
  for (const auto& c : cases) {
    const auto before = verifier.failures().size();
    auto result = verifier.verify("plugins", c.body, c.signature);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind(), ErrorKind::VerificationFailed) << c.what;
    // Exactly one failure per case keeps the list in step with the table, which the lookups by
    // position need.
    ASSERT_EQ(verifier.failures().size(), before + 1) << c.what;
    EXPECT_EQ(verifier.failures().back().kind, c.kind) << c.what << ": " << result.error();
  }
  EXPECT_EQ(verifier.failures()[14].expires, "2030-03-17T00:00:00Z");
  EXPECT_EQ(verifier.failures()[15].version, 4u);
  EXPECT_EQ(verifier.failures()[15].highest, 5u);
  // Still 5, although several refused signatures carried version 9: a refusal must not raise the
  // stored version, or later genuine ones would be locked out.
  EXPECT_EQ(highest("plugins", key)->version, 5u);
  // The same bytes at the same version are fine (a cache read again).
  EXPECT_TRUE(verifier.verify("plugins", document,
                              key.sign(document, TestSigningKey::comment("plugins", 5))));
}

TEST_F(CatalogVerifierTest, TheRatchetOutlivesTheVerifier) {
  // This verifier is a temporary that is gone at the end of the statement, so only the database
  // can carry version 3 to the next one.
  ASSERT_TRUE(make({&key}).verify("latest:tolvik", document,
                                  key.sign(document, TestSigningKey::comment("latest:tolvik", 3))));
  // A new process (a new verifier on the same database) still refuses the older version.
  auto later = make({&key});
  auto replayed = later.verify("latest:tolvik", document,
                               key.sign(document, TestSigningKey::comment("latest:tolvik", 2)));
  ASSERT_FALSE(replayed);
  EXPECT_EQ(later.failures().back().kind, TrustFailureKind::Rollback);
  // The refused replay does not block the role; a higher version is accepted and becomes the new
  // mark.
  EXPECT_TRUE(later.verify("latest:tolvik", document,
                           key.sign(document, TestSigningKey::comment("latest:tolvik", 4))));
  EXPECT_EQ(highest("latest:tolvik", key)->version, 4u);
}

// The files of the real tool: `minisign -S -t` as the README shows it, key file as written.
TEST_F(CatalogVerifierTest, AcceptsTheFilesOfTheMinisignTool) {
  const auto pub = folder.path() / "catalog.pub", sec = folder.path() / "catalog.key";
  const auto doc = folder.write("plugins.json", document);
  // -W makes a key without a password, so neither this run nor the signing one stops at a prompt.
  auto made = run_process(QELMAR_MINISIGN, {"-G", "-W", "-p", pub.string(), "-s", sec.string()});
  ASSERT_TRUE(made && made->success());
  auto signed_ = run_process(QELMAR_MINISIGN, {"-S", "-s", sec.string(), "-m", doc.string(), "-t",
                                               TestSigningKey::comment("plugins", 12)});
  ASSERT_TRUE(signed_ && signed_->success());

  // Hands over the whole key file with its comment line, where make() passes bare key lines.
  auto keys = CatalogVerifier::read_keys({test::read_file(pub)});
  ASSERT_TRUE(keys) << keys.error();
  CatalogVerifier verifier(*keys, folder.path() / "state.sqlite", [] { return kNow; });
  // Without an explicit output name, minisign writes the signature next to the document and
  // appends ".minisig".
  auto comment = verifier.verify("plugins", document, test::read_file(doc.string() + ".minisig"));
  ASSERT_TRUE(comment) << comment.error();
  EXPECT_EQ(comment->version, 12u);
}

}  // namespace
}  // namespace qelmar
