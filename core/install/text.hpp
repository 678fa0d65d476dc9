#pragma once
// Small text helpers of the installers.

#include <string>
#include <string_view>

namespace qelmar {

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `text` without leading and trailing ASCII white space.
std::string_view trim_ascii_space(std::string_view text);

}  // namespace qelmar
