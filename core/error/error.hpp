#pragma once
// The one error type of the core library and the Result alias every fallible call returns.

#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>

namespace qelmar {

// Declared in this order on purpose: the numeric values are stable.
enum class ErrorKind {
  InvalidCatalog,
  InvalidIdentifier,
  UnsupportedUrl,
  NotFound,
  IncompatiblePhotoshop,
  IncompatibleSketchUp,
  Incompatible3dsMax,
  SecurityViolation,
  DownloadFailed,
  VerificationFailed,
  InstallFailed,
  PermissionDenied,
  State,
  Io,    // wraps an operating-system error
  Json,  // wraps an error of the JSON reader or writer
  Sqlite,
  Http,
  Zip,
  Cancelled,  // the caller asked the operation to stop; it stopped between two steps
};

// Text kinds own an English detail shown behind a fixed prefix; the wrapping kinds (Io, Json,
// Sqlite, Http, Zip) own the facility's own text and show it alone.
class CoreError {
 public:
  CoreError(ErrorKind kind, std::string detail, std::error_code code = {});

  static CoreError invalid_catalog(std::string detail);
  static CoreError invalid_identifier(std::string detail);
  static CoreError unsupported_url(std::string detail);
  static CoreError not_found(std::string detail);
  static CoreError incompatible_photoshop(std::string detail);
  static CoreError incompatible_sketchup(std::string detail);
  static CoreError incompatible_3dsmax(std::string detail);
  static CoreError security_violation(std::string detail);
  static CoreError download_failed(std::string detail);
  static CoreError verification_failed(std::string detail);
  static CoreError install_failed(std::string detail);
  static CoreError permission_denied(std::string detail);
  static CoreError state(std::string detail);
  // The operating system's own wording of `code`.
  static CoreError io(std::error_code code);
  // For failures that have an error code but whose text the facility words itself.
  static CoreError io(std::error_code code, std::string text);
  static CoreError json(std::string text);
  static CoreError sqlite(std::string text);
  static CoreError http(std::string text);
  static CoreError zip(std::string text);
  // `detail` names what was stopped ("download", "extraction").
  static CoreError cancelled(std::string detail);

  ErrorKind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  // Set for Io errors (and any other error made from a system failure); empty otherwise.
  const std::error_code& code() const noexcept { return code_; }
  // True when the underlying system error is EACCES or EPERM.
  bool is_access_denied() const noexcept;

  // The display text: prefix + detail for text kinds, the wrapped text alone otherwise.
  std::string to_string() const;

  bool operator==(const CoreError&) const = default;

 private:
  ErrorKind kind_;
  std::string detail_;
  std::error_code code_;
};

// The fixed prefix of a text kind ("not found: "), empty for the wrapping kinds.
std::string_view error_prefix(ErrorKind kind) noexcept;
// The kind's name as declared ("NotFound"), for test output and diagnostics.
std::string_view error_kind_name(ErrorKind kind) noexcept;

std::ostream& operator<<(std::ostream& out, const CoreError& error);
std::ostream& operator<<(std::ostream& out, ErrorKind kind);

template <class T>
using Result = tl::expected<T, CoreError>;

// `return fail(CoreError::not_found("x"));` reads better than spelling tl::unexpected.
inline tl::unexpected<CoreError> fail(CoreError error) { return tl::unexpected(std::move(error)); }

// Inside a function returning a Result: assigns the value of `expression` (a Result) to `target`,
// or returns its error. `QELMAR_TRY(item.id, fields.required_string("id"));`
#define QELMAR_TRY(target, expression)                               \
  do {                                                               \
    auto result_ = (expression);                                     \
    if (!result_) return ::qelmar::fail(std::move(result_).error()); \
    (target) = std::move(*result_);                                  \
  } while (false)

}  // namespace qelmar
