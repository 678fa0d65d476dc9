/*
 * Turns UTF-8 bytes into code points and answers questions about single characters. The decoder
 * takes one step at a time; validation stops at its first invalid step, while the lossy copy
 * carries on, and both advance by the length the step returns. The property and category lookups
 * go to ICU.
 */
#include "core/model/unicode.hpp"

#include <unicode/uchar.h>

namespace qelmar::unicode {
namespace {

bool in(unsigned char byte, unsigned char low, unsigned char high) noexcept {
  return byte >= low && byte <= high;
}

}  // namespace

Decoded decode(std::string_view text, std::size_t pos) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const std::size_t available = text.size() - pos;
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t need = 0;
  unsigned char second_low = 0x80, second_high = 0xBF;
  char32_t value = 0;
  // C0 and C1 are left out because they could only start overlong forms of ASCII. E2 82 AC starts
  // with value 2, becomes 0x82 and then 0x20AC.
  if (in(lead, 0xC2, 0xDF)) {
    need = 1;
    value = lead & 0x1F;
  } else if (in(lead, 0xE0, 0xEF)) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (in(lead, 0xF0, 0xF4)) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 1, false};
  }

  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= available) return {0, i, false};
    const unsigned char next = byte(i);
    const bool fits = i == 1 ? in(next, second_low, second_high) : in(next, 0x80, 0xBF);
    // The byte that did not fit is not counted, so the caller resumes on it: E2 41 gives length 1,
    // and the next step reads 41 as "A".
    if (!fits) return {0, i, false};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, need + 1, true};
}

bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode(text, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::string to_lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode(text, pos);
    if (d.valid) {
      out.append(text.substr(pos, d.length));
    } else {
      // The replacement takes three bytes even for a single bad one, so the output can outgrow the
      // reserved size.
      out.append("\xEF\xBF\xBD");
    }
    pos += d.length;
  }
  return out;
}

bool is_white_space(char32_t c) noexcept {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphanumeric(char32_t c) noexcept {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_control(char32_t c) noexcept { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace qelmar::unicode
