#pragma once
// The shell's one result type: a value, or the English or Chinese text that the user reads (the
// page shows it, the command line prints it) exactly as it is. Core errors become text where the
// shell words them; the early returns of core/error/error.hpp work on it as on a core Result.

#include <string>
#include <tl/expected.hpp>

#include "core/error/error.hpp"

namespace qelmar::desktop {

template <class T>
using TextResult = tl::expected<T, std::string>;

// `return text_error("…");` in a function returning a TextResult.
inline tl::unexpected<std::string> text_error(std::string text) {
  return tl::unexpected(std::move(text));
}

// A core error as the user reads it (its display text), for QELMAR_CHECK_WITH.
inline std::string error_text(const CoreError& error) { return error.to_string(); }

}  // namespace qelmar::desktop
