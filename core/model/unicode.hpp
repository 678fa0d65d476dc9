#pragma once
// UTF-8 decoding and the Unicode character classes that the text rules need.

#include <cstddef>
#include <string>
#include <string_view>

namespace qelmar::unicode {

// One step of decoding: a code point and the bytes it took, or, for an ill-formed sequence,
// valid == false and the length of its maximal subpart (at least 1 byte).
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = false;
};

// Decodes the sequence starting at `pos` (pos < text.size()).
Decoded decode(std::string_view text, std::size_t pos) noexcept;

bool is_valid_utf8(std::string_view text) noexcept;
// `text` with every ill-formed sequence replaced by U+FFFD.
std::string to_lossy_utf8(std::string_view text);

// Unicode White_Space property (space, tab, line breaks, U+3000 ideographic space, ...).
bool is_white_space(char32_t c) noexcept;
// Unicode Alphabetic property, or general category Nd, Nl or No.
bool is_alphanumeric(char32_t c) noexcept;
// U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t c) noexcept;

}  // namespace qelmar::unicode
