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

// Early returns. Each works inside any function returning a tl::expected whose error type the
// expression's error converts to: a core Result, or a shell result whose error is the text the
// user reads. On failure the error is returned as it is; nothing is converted or reworded.

// Assigns the value of `expression` to `target`, or returns its error.
// `QELMAR_TRY(item.id, fields.required_string("id"));`
#define QELMAR_TRY(target, expression)                                         \
  do {                                                                         \
    auto qelmar_try_ = (expression);                                           \
    if (!qelmar_try_) return ::tl::unexpected(std::move(qelmar_try_).error()); \
    (target) = std::move(*qelmar_try_);                                        \
  } while (false)

// Declares `name` as the value of `expression`, or returns its error (`name` is a declarator,
// so it cannot be put in parentheses).
// `QELMAR_LET(statement, db.prepare(sql));` then `statement.step()`.
#define QELMAR_LET(name, expression)                                               \
  auto name##_result_ = (expression);                                              \
  if (!name##_result_) return ::tl::unexpected(std::move(name##_result_).error()); \
  auto& name = *name##_result_ /* NOLINT(bugprone-macro-parentheses): a declared name */

// Returns the error of `expression` (a result of any value type, often void, or a result
// variable already in scope); goes on when it holds a value.
// `QELMAR_CHECK(statement.bind(1, id));`, `QELMAR_CHECK(parsed);`
#define QELMAR_CHECK(expression)                                                   \
  do {                                                                             \
    auto&& qelmar_check_ = (expression);                                           \
    if (!qelmar_check_) return ::tl::unexpected(std::move(qelmar_check_).error()); \
  } while (false)

// Returns `wording(error)` when `expression` failed: for a caller whose errors are of another
// type, e.g. the shell's text. `QELMAR_CHECK_WITH(store, error_text);`
#define QELMAR_CHECK_WITH(expression, wording)                                   \
  do {                                                                           \
    auto&& qelmar_check_ = (expression);                                         \
    if (!qelmar_check_) return ::tl::unexpected(wording(qelmar_check_.error())); \
  } while (false)

}  // namespace qelmar
