/*
 * Reads minisign keys and signature files into byte fields and checks Ed25519 signatures with
 * libsodium. Text is split into lines, the Base64 lines are decoded and measured, and the result
 * is cut at fixed offsets. The signature's algorithm then decides the signed message, the data
 * itself or its BLAKE2b-512 prehash, and the global signature ties in the trusted comment. The
 * checks hand libsodium bare pointers, so they depend on the field lengths that the parsers
 * established.
 */
#include "core/trust/minisign.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <memory>
#include <vector>

namespace qelmar {
namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";

// The views point into the text, so its buffer must outlive them. A final newline adds no empty
// line, while blank lines inside count: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

CoreError not_a_signature() { return CoreError::verification_failed("not a minisign signature"); }

}  // namespace

bool minisign_library_ready() {
  // sodium_init() gives 1 when the library was initialised before, so only a negative result is a
  // failure. The static keeps the first answer for later calls.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string MinisignPublicKey::key_id_hex() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  // minisign prints key ids as a little-endian 64-bit number.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    // A plain char may be signed; byte 0xA7 would then be negative and index outside the digits.
    // As unsigned it splits into 10 and 7, giving "A7".
    const auto byte = static_cast<unsigned char>(*it);
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

MinisignPrehash minisign_prehash(std::string_view data) {
  MinisignPrehash digest{};
  // OpenSSL's BLAKE2b-512 is the same function (unkeyed, 64-byte output) as libsodium's generic
  // hash at that length, and about three times as fast on a large catalog: the prehash is most
  // of the cost of checking one. libsodium stays the fallback should OpenSSL refuse.
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) ==
          1 &&
      length == digest.size()) {
    return digest;
  }
  // Writes all 64 bytes afresh, so nothing of a refused OpenSSL attempt stays in the digest. The
  // null key of length 0 makes the hash unkeyed.
  crypto_generichash(digest.data(), digest.size(), bytes_of(data), data.size(), nullptr, 0);
  return digest;
}

// OpenSSL's context when it takes BLAKE2b-512, otherwise libsodium's state (see above).
struct MinisignHasher::State {
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextFree> context{EVP_MD_CTX_new()};
  crypto_generichash_state sodium{};
  // Once set it stays set, because a piece that was not hashed cannot be made up for later.
  bool failed = false;
  bool finished = false;
};

MinisignHasher::MinisignHasher() : state_(std::make_unique<State>()) {
  // The library is chosen here, before any bytes arrive, and is not changed later. The size test
  // also guards finish(), where OpenSSL writes its whole digest into a 64-byte array.
  if (!state_->context ||
      EVP_DigestInit_ex(state_->context.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_MD_CTX_get_size(state_->context.get()) != static_cast<int>(MinisignPrehash{}.size())) {
    state_->context.reset();
    state_->failed =
        crypto_generichash_init(&state_->sodium, nullptr, 0, MinisignPrehash{}.size()) != 0;
  }
}

// Defaulted here because State must be complete where its unique_ptr destroys it. A moved-from
// hasher holds a null state_, which update() and finish() test before use.
MinisignHasher::MinisignHasher(MinisignHasher&&) noexcept = default;
MinisignHasher& MinisignHasher::operator=(MinisignHasher&&) noexcept = default;
MinisignHasher::~MinisignHasher() = default;

void MinisignHasher::update(std::string_view piece) {
  if (!state_ || state_->failed || state_->finished || piece.empty()) return;
  const bool done =
      state_->context
          ? EVP_DigestUpdate(state_->context.get(), piece.data(), piece.size()) == 1
          : crypto_generichash_update(&state_->sodium, bytes_of(piece), piece.size()) == 0;
  if (!done) state_->failed = true;
}

Result<MinisignPrehash> MinisignHasher::finish() {
  MinisignPrehash digest{};
  if (!state_ || state_->failed || state_->finished) {
    return fail(CoreError::verification_failed("the document's prehash could not be computed"));
  }
  // Set before the final call, so the hasher is spent even when that call fails.
  state_->finished = true;
  unsigned int length = 0;
  const bool done =
      state_->context
          ? EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) == 1 &&
                length == digest.size()
          : crypto_generichash_final(&state_->sodium, digest.data(), digest.size()) == 0;
  if (!done) {
    return fail(CoreError::verification_failed("the document's prehash could not be computed"));
  }
  return digest;
}

Result<std::string> minisign_base64_decode(std::string_view text) {
  // Four characters give three bytes, and the extra 3 leave room for an incomplete last group: 56
  // characters get 45 bytes of space for the 42 of a public key.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium stops at the first foreign character and still succeeds:
  // "QUJD*" yields three bytes. Comparing that pointer with the end of the text refuses such a
  // tail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail(CoreError::verification_failed("invalid Base64 text"));
  }
  bytes.resize(length);
  return bytes;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  // The key line is the one line that is neither blank nor a comment.
  std::string_view key_line;
  for (const auto line : lines_of(text)) {
    if (line.find_first_not_of(" \t") == std::string_view::npos ||
        line.starts_with(kUntrustedPrefix)) {
      continue;
    }
    key_line = line;
    break;
  }
  auto key = minisign_base64_decode(key_line);
  if (!key || key->size() != 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES) {
    return fail(CoreError::verification_failed("not a minisign public key"));
  }
  if (key->compare(0, 2, "Ed") != 0) {
    return fail(CoreError::verification_failed("unsupported public key algorithm"));
  }
  return MinisignPublicKey{key->substr(0, 2), key->substr(2, kKeyIdSize),
                           key->substr(2 + kKeyIdSize)};
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return fail(not_a_signature());
  }
  auto signature = minisign_base64_decode(lines[1]);
  auto global = minisign_base64_decode(lines[3]);
  if (!signature || signature->size() != 2 + kKeyIdSize + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return fail(not_a_signature());
  }
  // The checked length of 74 bytes makes the cuts exact: 0 to 1 algorithm, 2 to 9 key id, 10 to 73
  // signature. An unknown algorithm passes here and is turned down by the matching functions.
  MinisignSignature parsed;
  parsed.algorithm = signature->substr(0, 2);
  parsed.key_id = signature->substr(2, kKeyIdSize);
  parsed.signature = signature->substr(2 + kKeyIdSize);
  // Kept byte for byte after the prefix, because the global signature covers these bytes; trimming
  // a space would make it fail.
  parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  parsed.global_signature = std::move(*global);
  return parsed;
}

bool minisign_prehashed_signature_matches(const MinisignPrehash& prehash,
                                          const MinisignSignature& signature,
                                          const MinisignPublicKey& key) {
  return signature.prehashed() &&
         crypto_sign_verify_detached(bytes_of(signature.signature), prehash.data(), prehash.size(),
                                     bytes_of(key.key)) == 0;
}

bool minisign_signature_matches(std::string_view data, const MinisignSignature& signature,
                                const MinisignPublicKey& key) {
  if (signature.prehashed()) {
    return minisign_prehashed_signature_matches(minisign_prehash(data), signature, key);
  }
  return signature.legacy() &&
         crypto_sign_verify_detached(bytes_of(signature.signature), bytes_of(data), data.size(),
                                     bytes_of(key.key)) == 0;
}

bool minisign_trusted_comment_matches(const MinisignSignature& signature,
                                      const MinisignPublicKey& key) {
  // A parsed signature has exactly 64 bytes, so the place where the comment starts in the message
  // is fixed.
  const std::string message = signature.signature + signature.trusted_comment;
  return crypto_sign_verify_detached(bytes_of(signature.global_signature), bytes_of(message),
                                     message.size(), bytes_of(key.key)) == 0;
}

MinisignVerdict minisign_verify(std::string_view data, const MinisignSignature& signature,
                                const MinisignPublicKey& key) {
  if (!minisign_signature_matches(data, signature, key)) return MinisignVerdict::SignatureMismatch;
  if (!minisign_trusted_comment_matches(signature, key)) {
    return MinisignVerdict::TrustedCommentMismatch;
  }
  return MinisignVerdict::Valid;
}

MinisignVerdict minisign_verify_prehashed(const MinisignPrehash& prehash,
                                          const MinisignSignature& signature,
                                          const MinisignPublicKey& key) {
  // A legacy signature ends here as SignatureMismatch, since it signs the plain data and a prehash
  // cannot stand in for that.
  if (!minisign_prehashed_signature_matches(prehash, signature, key)) {
    return MinisignVerdict::SignatureMismatch;
  }
  if (!minisign_trusted_comment_matches(signature, key)) {
    return MinisignVerdict::TrustedCommentMismatch;
  }
  return MinisignVerdict::Valid;
}

}  // namespace qelmar
