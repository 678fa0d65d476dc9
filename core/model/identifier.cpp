/*
 * Implements the text rules that catalog validation relies on. Identifiers and blank texts are
 * decoded as UTF-8 one code point at a time, and a sequence that does not decode fails either
 * test. The address and digest checks compare plain bytes, since what they accept is ASCII.
 */
#include "core/model/identifier.hpp"

#include <array>
#include <string>

#include "core/model/unicode.hpp"

namespace qelmar {
namespace {

constexpr std::array<std::string_view, 22> kReservedStems{
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

// Without a dot the whole text is the stem. "com1.tar.gz" has the stem "com1", which becomes
// "COM1" and is reserved.
bool has_reserved_stem(std::string_view text) {
  const std::string_view stem = text.substr(0, text.find('.'));
  // No reserved name is longer than four bytes, so a longer stem such as "console" is ruled out
  // before the copy.
  if (stem.empty() || stem.size() > 4) return false;
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (std::string_view reserved : kReservedStems) {
    if (upper == reserved) return true;
  }
  return false;
}

bool is_forbidden_punctuation(char32_t c) {
  switch (c) {
    case U'\\':
    case U'/':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
      return true;
    default:
      return false;
  }
}

bool is_allowed_character(char32_t c) {
  const bool wanted = unicode::is_alphanumeric(c) || c == U'.' || c == U'-' || c == U'_';
  return wanted && !unicode::is_control(c) && !is_forbidden_punctuation(c);
}

// Checks the last character and every character in one pass.
bool has_valid_characters(std::string_view text) {
  char32_t last = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const unicode::Decoded d = unicode::decode(text, pos);
    if (!d.valid || !is_allowed_character(d.code_point)) return false;
    last = d.code_point;
    pos += d.length;
  }
  // A dot is allowed inside a name, so "pack." passes the loop and is refused only here.
  return !(unicode::is_white_space(last) || last == U'.');
}

}  // namespace

Result<void> validate_identifier(std::string_view text) {
  const bool invalid = text.empty() || text == "." || text == ".." || has_reserved_stem(text) ||
                       !has_valid_characters(text);
  if (invalid) return fail(CoreError::invalid_identifier(std::string(text)));
  return {};
}

// The "-" is added even when rest is empty: work_name("staging") gives ".varnel-staging-", which
// does not match names of a kind that merely begins with the same letters.
std::string work_name(std::string_view kind, std::string_view rest) {
  std::string name(kWorkNamePrefix);
  name.append(kind).append("-").append(rest);
  return name;
}

bool is_blank(std::string_view text) noexcept {
  // Empty text never enters the loop and counts as blank. Stepping by the decoded length matters
  // because an ideographic space takes three bytes.
  for (std::size_t pos = 0; pos < text.size();) {
    const unicode::Decoded d = unicode::decode(text, pos);
    if (!d.valid || !unicode::is_white_space(d.code_point)) return false;
    pos += d.length;
  }
  return true;
}

bool starts_with_https(std::string_view text) noexcept { return text.starts_with("https://"); }

bool is_package_url(std::string_view text) noexcept {
  return starts_with_https(text) || text.starts_with("file://");
}

bool is_sha256_hex(std::string_view text) noexcept {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace qelmar
