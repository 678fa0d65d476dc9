/*
 * Checks verify_update_signature against signatures made by the fixture's keys. The first test
 * signs the data in both formats and then alters the data; the second alters the key, the trusted
 * comment and the encoding of each input. The key pairs are shared by the tests, so a test must
 * treat them as read-only.
 */
#include <gtest/gtest.h>

#include "core/update/tests/update_fixtures.hpp"
#include "core/update/update_signature.hpp"

namespace qelmar {
namespace {

using test::base64;
using test::MinisignKey;

class UpdateSignatureTest : public ::testing::Test {
 protected:
  // Key pairs made once for the suite (minisign is slow to derive keys).
  static const MinisignKey* make(int which) {
    // A function-local static is built on the first call only; each later fixture object gets
    // pointers to the same two pairs.
    static const MinisignKey keys[2];
    return &keys[which];
  }
  const MinisignKey* key = make(0);
  const MinisignKey* other = make(1);
  const std::string data = std::string(300000, 'u') + "update archive";
};

TEST_F(UpdateSignatureTest, AcceptsPrehashedAndLegacySignaturesOfTheRealTool) {
  for (bool legacy : {false, true}) {
    const auto signature = key->sign(data, legacy);
    auto verified = verify_update_signature(data, signature, key->public_key());
    EXPECT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
    // One changed byte breaks it.
    std::string changed = data;
    // Flips the lowest bit, turning one 'u' into 't' while the length stays the same.
    changed[1000] ^= 1;
    auto refused = verify_update_signature(changed, signature, key->public_key());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CoreError::verification_failed(
                                   "the update signature does not match the downloaded file"));
  }
}

TEST_F(UpdateSignatureTest, RefusesOtherKeysAndBrokenInput) {
  const auto signature = key->sign(data);
  // The data is intact and the signature genuine, so the key is the only thing that can cause the
  // refusal.
  auto foreign = verify_update_signature(data, other->sign(data), key->public_key());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind(), ErrorKind::VerificationFailed);
  EXPECT_TRUE(foreign.error().detail().starts_with("the update was signed with another key"))
      << foreign.error();

  // The trusted comment is covered by the global signature.
  std::string text = test::base64_decode(signature);
  // The leading newline keeps the search from matching inside the "untrusted comment: " line. The
  // pattern is 18 characters long, so the insertion lands on the first character of the comment
  // text.
  const auto at = text.find("\ntrusted comment: ");
  ASSERT_NE(at, std::string::npos);
  text.insert(at + 18, "x");
  auto edited = verify_update_signature(data, base64(text), key->public_key());
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error(), CoreError::verification_failed(
                                "the trusted comment of the update signature does not verify"));

  struct Case {
    std::string signature, public_key, error;
  };
  // Each row spoils one input and leaves the other good, so the expected message can come from
  // that input alone. Texts are compared in full.
  const Case cases[] = {
      {signature, "", "no public key is configured for updates; the update cannot be verified"},
      {signature, "not base64!", "the update public key is not valid Base64"},
      {signature, base64("untrusted comment: k\nRWQ=\n"),
       "the update public key is not a minisign public key"},
      {"%%%", key->public_key(), "the update signature is not valid Base64"},
      {base64("untrusted comment: s\nAAAA\n"), key->public_key(),
       "the update signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto result = verify_update_signature(data, c.signature, c.public_key);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), CoreError::verification_failed(c.error));
  }
}

}  // namespace
}  // namespace qelmar
