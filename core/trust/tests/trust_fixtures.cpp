/*
 * Makes Ed25519 test keys and writes signature text in minisign's layout by calling libsodium
 * directly. The constructor fills the key pair and key id, and sign() builds both signatures and
 * encodes them. The hashing and encoding do not go through the production code, so an error there
 * is not mirrored here.
 */
#include "core/trust/tests/trust_fixtures.hpp"

#include <sodium.h>

#include <stdexcept>

namespace qelmar::test {
namespace {

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::string sign_detached(std::string_view message, const std::string& secret_key) {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       bytes_of(message), message.size(), bytes_of(secret_key));
  return signature;
}

}  // namespace

std::string to_base64(std::string_view bytes) {
  // This length counts the terminating NUL: 42 bytes need 57, of which 56 are text.
  const std::size_t length =
      sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(length, '\0');
  sodium_bin2base64(text.data(), length, bytes_of(bytes), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(length - 1);  // the terminating NUL
  return text;
}

TestSigningKey::TestSigningKey()
    : key_id_(8, '\0'),
      public_key_(crypto_sign_PUBLICKEYBYTES, '\0'),
      secret_key_(crypto_sign_SECRETKEYBYTES, '\0') {
  // Must come before the random bytes and the key pair. The initialisers above only give the
  // strings their sizes, which libsodium then fills in place.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
  randombytes_buf(key_id_.data(), key_id_.size());
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(public_key_.data()),
                      reinterpret_cast<unsigned char*>(secret_key_.data()));
}

std::string TestSigningKey::public_key_line() const {
  return to_base64("Ed" + key_id_ + public_key_);
}

std::string TestSigningKey::sign(std::string_view data, std::string_view trusted_comment,
                                 bool legacy) const {
  std::string message(data);
  if (!legacy) {
    // The maximum is 64 bytes, which makes this the BLAKE2b-512 prehash that an "ED" signature
    // signs.
    std::string digest(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       bytes_of(data), data.size(), nullptr, 0);
    message = digest;
  }
  const std::string signature = sign_detached(message, secret_key_);
  // Signs the raw signature bytes, not their Base64, followed by the comment without its "trusted
  // comment: " prefix.
  const std::string global = sign_detached(signature + std::string(trusted_comment), secret_key_);
  return "untrusted comment: signature from a test key\n" +
         to_base64((legacy ? "Ed" : "ED") + key_id_ + signature) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + to_base64(global) + "\n";
}

// The values are not checked, so tests can also build comments that a parser must refuse.
std::string TestSigningKey::comment(std::string_view role, std::uint64_t version,
                                    std::string_view expires) {
  return "qelmar-catalog role=" + std::string(role) + " version=" + std::to_string(version) +
         " expires=" + std::string(expires);
}

}  // namespace qelmar::test
