/*
 * Checks downloaded data against its minisign signature and the configured public key. The steps
 * run from library set-up through decoding and parsing the key, then the signature, to comparing
 * key ids and verifying, and the first failure returns its own message.
 */
#include "core/update/update_signature.hpp"

#include <string>

#include "core/trust/minisign.hpp"

namespace qelmar {
namespace {

tl::unexpected<CoreError> refuse(std::string detail) {
  return fail(CoreError::verification_failed(std::move(detail)));
}

}  // namespace

Result<void> verify_update_signature(std::string_view data, std::string_view signature,
                                     std::string_view public_key) {
  if (!minisign_library_ready()) return refuse("the signature library cannot be initialised");

  // A key of nothing but white space counts as not configured, which gets a clearer message than a
  // decoding failure.
  if (public_key.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return refuse("no public key is configured for updates; the update cannot be verified");
  }
  auto key_file = minisign_base64_decode(public_key);
  if (!key_file) return refuse("the update public key is not valid Base64");
  auto key = parse_minisign_public_key(*key_file);
  if (!key) {
    return refuse(key.error().detail() == "unsupported public key algorithm"
                      ? "the update public key uses an unsupported algorithm"
                      : "the update public key is not a minisign public key");
  }

  auto signature_file = minisign_base64_decode(signature);
  if (!signature_file) return refuse("the update signature is not valid Base64");
  auto parsed = parse_minisign_signature(*signature_file);
  if (!parsed) return refuse("the update signature is not a minisign signature");
  if (!parsed->prehashed() && !parsed->legacy()) {
    return refuse("the update signature uses an unsupported algorithm");
  }
  // Comparing ids first lets the message name both keys; matching ids prove nothing yet, as
  // minisign_verify still decides.
  if (parsed->key_id != key->key_id) {
    // Built only to format the id as hexadecimal, so its key bytes stay empty.
    const MinisignPublicKey signer{key->algorithm, parsed->key_id, {}};
    return refuse("the update was signed with another key (key id " + signer.key_id_hex() +
                  ", expected " + key->key_id_hex() + ")");
  }
  // Valid is the one verdict that leads to success; both mismatches return from inside the switch.
  switch (minisign_verify(data, *parsed, *key)) {
    case MinisignVerdict::SignatureMismatch:
      return refuse("the update signature does not match the downloaded file");
    case MinisignVerdict::TrustedCommentMismatch:
      return refuse("the trusted comment of the update signature does not verify");
    case MinisignVerdict::Valid:
      break;
  }
  return {};
}

}  // namespace qelmar
