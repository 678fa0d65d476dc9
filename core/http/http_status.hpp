#pragma once
// An HTTP status code with its standard reason phrase.

#include <string>
#include <string_view>

namespace qelmar {

// The standard reason phrase of `code` ("Not Found" for 404), empty for a code without one.
// HTTP/2 sends no phrase on the wire, so the phrases come from this table, never the server.
std::string_view reason_phrase(long code) noexcept;

struct HttpStatus {
  long code = 0;

  bool is_success() const noexcept { return code >= 200 && code <= 299; }
  // A client or server error (400 to 599).
  bool is_error() const noexcept { return code >= 400 && code <= 599; }
  // "404 Not Found"; a code without a standard phrase renders as its number alone.
  std::string to_string() const;

  bool operator==(const HttpStatus&) const = default;
};

}  // namespace qelmar
