#pragma once
// Stopping a long operation from another thread. The core's long loops (download, hashing,
// extraction) take a std::stop_token and look at it between two blocks or entries; once a stop
// was requested they end with CoreError::cancelled and leave what they wrote so far as a
// failure at that point would. A default-constructed token never asks to stop.

#include <stop_token>
#include <string>

#include "core/error/error.hpp"

namespace qelmar {

// Succeeds unless a stop was requested; then CoreError::cancelled(`what`).
inline Result<void> stop_point(const std::stop_token& stop, const char* what) {
  if (stop.stop_requested()) return fail(CoreError::cancelled(what));
  return {};
}

inline bool is_cancelled(const CoreError& error) noexcept {
  return error.kind() == ErrorKind::Cancelled;
}

}  // namespace qelmar
