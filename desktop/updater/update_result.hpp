#pragma once
// The updater's result type: a value or the English error text that the page receives as is.

#include <string>
#include <tl/expected.hpp>

namespace qelmar::desktop::updater {

template <class T>
using UpdateResult = tl::expected<T, std::string>;

inline tl::unexpected<std::string> update_error(std::string text) {
  return tl::unexpected(std::move(text));
}

}  // namespace qelmar::desktop::updater
