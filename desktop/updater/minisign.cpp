/*
 * Checks a minisign signature over the update's bytes and gives each kind of failure its own text.
 * Key and signature both arrive as minisign files wrapped in Base64, so each is decoded and then
 * parsed. The checks on form and key id come before the two cryptographic ones.
 */
#include "desktop/updater/minisign.hpp"

#include <string>

#include "core/error/error.hpp"
#include "core/trust/minisign.hpp"

namespace qelmar::desktop::updater {

TextResult<void> verify_minisign(std::string_view data, std::string_view signature,
                                 std::string_view public_key) {
  if (!minisign_library_ready()) return text_error("the signature library cannot be initialised");

  if (public_key.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return text_error("no public key is configured for updates; the update cannot be verified");
  }
  auto key_file = minisign_base64_decode(public_key);
  if (!key_file) return text_error("the update public key is not valid Base64");
  auto key = parse_minisign_public_key(*key_file);
  if (!key) {
    // The cause is recognised by its wording, so this text must stay equal to the parser's;
    // otherwise the general message appears.
    return text_error(key.error().detail() == "unsupported public key algorithm"
                          ? "the update public key uses an unsupported algorithm"
                          : "the update public key is not a minisign public key");
  }

  auto signature_file = minisign_base64_decode(signature);
  if (!signature_file) return text_error("the update signature is not valid Base64");
  auto parsed = parse_minisign_signature(*signature_file);
  if (!parsed) return text_error("the update signature is not a minisign signature");
  if (!parsed->prehashed() && !parsed->legacy()) {
    return text_error("the update signature uses an unsupported algorithm");
  }
  // Compared first so that a changed key is reported as such and not as a damaged file. `signer`
  // only serves to format the id.
  if (parsed->key_id != key->key_id) {
    const MinisignPublicKey signer{key->algorithm, parsed->key_id, {}};
    return text_error("the update was signed with another key (key id " + signer.key_id_hex() +
                      ", expected " + key->key_id_hex() + ")");
  }
  if (!minisign_signature_matches(data, *parsed, *key)) {
    return text_error("the update signature does not match the downloaded file");
  }
  // The comment has its own signature, made over the main signature and the comment, so a match of
  // the data does not cover it.
  if (!minisign_trusted_comment_matches(*parsed, *key)) {
    return text_error("the trusted comment of the update signature does not verify");
  }
  return {};
}

}  // namespace qelmar::desktop::updater
