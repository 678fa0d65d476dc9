#include "desktop/updater/minisign.hpp"

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar::desktop::updater {
namespace {

constexpr std::size_t key_id_size = 8;
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Base64 (standard alphabet, padding required) to bytes; white space around and inside the
// text is skipped.
TextResult<std::string> base64_decode(std::string_view text) {
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return text_error("invalid Base64 text");
  }
  bytes.resize(length);
  return bytes;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  // minisign prints key ids as a little-endian 64-bit number.
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
    const auto byte = static_cast<unsigned char>(*it);
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

struct PublicKey {
  std::string key_id;
  std::string key;  // 32 bytes
};

TextResult<PublicKey> read_public_key(std::string_view encoded) {
  if (encoded.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return text_error("no public key is configured for updates; the update cannot be verified");
  }
  auto file = base64_decode(encoded);
  if (!file) return text_error("the update public key is not valid Base64");
  // The key line is the one line that is not a comment.
  std::string key_line;
  for (const auto& line : lines_of(*file)) {
    if (line.empty() || line.starts_with("untrusted comment:")) continue;
    key_line = line;
    break;
  }
  auto key = base64_decode(key_line);
  if (!key || key->size() != 2 + key_id_size + crypto_sign_PUBLICKEYBYTES) {
    return text_error("the update public key is not a minisign public key");
  }
  if (key->compare(0, 2, "Ed") != 0) {
    return text_error("the update public key uses an unsupported algorithm");
  }
  return PublicKey{key->substr(2, key_id_size), key->substr(2 + key_id_size)};
}

struct Signature {
  bool prehashed = false;
  std::string key_id;
  std::string signature;  // 64 bytes
  std::string trusted_comment;
  std::string global_signature;  // 64 bytes
};

TextResult<Signature> read_signature(std::string_view encoded) {
  auto file = base64_decode(encoded);
  if (!file) return text_error("the update signature is not valid Base64");
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(trusted_prefix)) {
    return text_error("the update signature is not a minisign signature");
  }
  auto signature = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!signature || signature->size() != 2 + key_id_size + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return text_error("the update signature is not a minisign signature");
  }
  Signature parsed;
  const std::string algorithm = signature->substr(0, 2);
  if (algorithm == "ED") {
    parsed.prehashed = true;
  } else if (algorithm != "Ed") {
    return text_error("the update signature uses an unsupported algorithm");
  }
  parsed.key_id = signature->substr(2, key_id_size);
  parsed.signature = signature->substr(2 + key_id_size);
  parsed.trusted_comment = lines[2].substr(trusted_prefix.size());
  parsed.global_signature = std::move(*global);
  return parsed;
}

}  // namespace

TextResult<void> verify_minisign(std::string_view data, std::string_view signature,
                                 std::string_view public_key) {
  if (sodium_init() < 0) return text_error("the signature library cannot be initialised");
  auto key = read_public_key(public_key);
  QELMAR_CHECK(key);
  auto parsed = read_signature(signature);
  QELMAR_CHECK(parsed);
  if (parsed->key_id != key->key_id) {
    return text_error("the update was signed with another key (key id " + hex(parsed->key_id) +
                      ", expected " + hex(key->key_id) + ")");
  }

  std::string_view message = data;
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  if (parsed->prehashed) {
    crypto_generichash(digest.data(), digest.size(), bytes_of(data), data.size(), nullptr, 0);
    message = std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  if (crypto_sign_verify_detached(bytes_of(parsed->signature), bytes_of(message), message.size(),
                                  bytes_of(key->key)) != 0) {
    return text_error("the update signature does not match the downloaded file");
  }
  const std::string global_message = parsed->signature + parsed->trusted_comment;
  if (crypto_sign_verify_detached(bytes_of(parsed->global_signature), bytes_of(global_message),
                                  global_message.size(), bytes_of(key->key)) != 0) {
    return text_error("the trusted comment of the update signature does not verify");
  }
  return {};
}

}  // namespace qelmar::desktop::updater
