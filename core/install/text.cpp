/*
 * Replaces invalid UTF-8 through the model's Unicode code and trims ASCII white space without
 * copying.
 */
#include "core/install/text.hpp"

#include "core/model/unicode.hpp"

namespace qelmar {

std::string utf8_lossy(std::string_view bytes) { return unicode::to_lossy_utf8(bytes); }

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  // Text that is empty or all white space has no first character to keep.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  // For "  ab " first is 2 and last is 3, so two characters remain.
  return text.substr(first, last - first + 1);
}

}  // namespace qelmar
