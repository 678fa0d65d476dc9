/*
 * Switches the calling thread to a UTF-8 character type for the length of a scope, and folds names
 * to lower case one code point at a time. Both rest on one shared locale object, found on first
 * use. Folding decodes a code point, lowers it and encodes it again; without a UTF-8 locale it
 * still lowers ASCII letters.
 */
#include "core/update/utf8_names.hpp"

#include <wctype.h>

#include <cstdint>

namespace qelmar {
namespace {

// The first UTF-8 character type the system has (glibc, then macOS, then a common full locale);
// made once and kept for the life of the process.
locale_t utf8_ctype() {
  // A failed search is remembered too: the null result is kept and the names are not tried again.
  static const locale_t made = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "UTF-8", "en_US.UTF-8"}) {
      if (locale_t locale = ::newlocale(LC_CTYPE_MASK, name, nullptr)) return locale;
    }
    return locale_t{nullptr};
  }();
  return made;
}

// The code point at the start of `text` and its length in bytes; length 0 for invalid UTF-8.
std::pair<char32_t, std::size_t> decode(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead < 0x80) return {lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    return {0, 0};
  }
  // A sequence cut off by the end of the text is refused here, before the loop reads its later
  // bytes.
  if (text.size() < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    code = (code << 6) | (next & 0x3F);
  }
  return {code, length};
}

void encode(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

Utf8NameScope::Utf8NameScope() {
  // uselocale affects the calling thread alone, so a scope must end on the thread that began it,
  // and nested scopes must end in reverse order.
  if (locale_t utf8 = utf8_ctype()) previous_ = ::uselocale(utf8);
}

Utf8NameScope::~Utf8NameScope() {
  if (previous_ != nullptr) ::uselocale(previous_);
}

std::string fold_name(std::string_view name) {
  const locale_t utf8 = utf8_ctype();
  std::string folded;
  folded.reserve(name.size());
  while (!name.empty()) {
    auto [code, length] = decode(name);
    // An undecodable byte is copied alone and decoding resumes at the next byte, so the loop still
    // advances.
    if (length == 0) {
      folded += name[0];
      name.remove_prefix(1);
      continue;
    }
    if (code >= 'A' && code <= 'Z') {
      code += 'a' - 'A';
    } else if (code >= 0x80 && utf8 != nullptr) {
      // For "É" (bytes C3 89) decode gives 0xC9, towlower_l gives 0xE9 and encode writes C3 A9.
      code = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(code), utf8));
    }
    encode(code, folded);
    name.remove_prefix(length);
  }
  return folded;
}

}  // namespace qelmar
