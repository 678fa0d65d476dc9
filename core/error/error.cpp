/*
 * Builds the program's error values and turns them into text. Named factories pair a kind with a
 * detail text, and the io ones also keep the system's error code for later tests. The text of an
 * error is the prefix of its kind followed by the detail, while a separate table gives the bare
 * name of a kind. Both tables switch over ErrorKind, so a new kind needs a case in each.
 */
#include "core/error/error.hpp"

#include <cerrno>
#include <ostream>
#include <utility>

namespace qelmar {

// The factories return braced lists that convert through this constructor, so it cannot be made
// explicit without changing them. Most of them leave out the code.
CoreError::CoreError(ErrorKind kind, std::string detail, std::error_code code)
    : kind_(kind), detail_(std::move(detail)), code_(code) {}

CoreError CoreError::invalid_catalog(std::string d) {
  return {ErrorKind::InvalidCatalog, std::move(d)};
}
CoreError CoreError::invalid_identifier(std::string d) {
  return {ErrorKind::InvalidIdentifier, std::move(d)};
}
CoreError CoreError::unsupported_url(std::string d) {
  return {ErrorKind::UnsupportedUrl, std::move(d)};
}
CoreError CoreError::not_found(std::string d) { return {ErrorKind::NotFound, std::move(d)}; }
CoreError CoreError::incompatible_photoshop(std::string d) {
  return {ErrorKind::IncompatiblePhotoshop, std::move(d)};
}
CoreError CoreError::incompatible_sketchup(std::string d) {
  return {ErrorKind::IncompatibleSketchUp, std::move(d)};
}
CoreError CoreError::incompatible_3dsmax(std::string d) {
  return {ErrorKind::Incompatible3dsMax, std::move(d)};
}
CoreError CoreError::security_violation(std::string d) {
  return {ErrorKind::SecurityViolation, std::move(d)};
}
CoreError CoreError::download_failed(std::string d) {
  return {ErrorKind::DownloadFailed, std::move(d)};
}
CoreError CoreError::verification_failed(std::string d) {
  return {ErrorKind::VerificationFailed, std::move(d)};
}
CoreError CoreError::install_failed(std::string d) {
  return {ErrorKind::InstallFailed, std::move(d)};
}
CoreError CoreError::permission_denied(std::string d) {
  return {ErrorKind::PermissionDenied, std::move(d)};
}
CoreError CoreError::state(std::string d) { return {ErrorKind::State, std::move(d)}; }
// The system's message becomes the detail, and the code is kept beside it so that callers can test
// the cause without parsing text.
CoreError CoreError::io(std::error_code code) { return {ErrorKind::Io, code.message(), code}; }
// The given text replaces the system's message in what users read, while the code still answers
// is_access_denied.
CoreError CoreError::io(std::error_code code, std::string text) {
  return {ErrorKind::Io, std::move(text), code};
}
CoreError CoreError::json(std::string text) { return {ErrorKind::Json, std::move(text)}; }
CoreError CoreError::sqlite(std::string text) { return {ErrorKind::Sqlite, std::move(text)}; }
CoreError CoreError::http(std::string text) { return {ErrorKind::Http, std::move(text)}; }
CoreError CoreError::zip(std::string text) { return {ErrorKind::Zip, std::move(text)}; }
CoreError CoreError::cancelled(std::string d) { return {ErrorKind::Cancelled, std::move(d)}; }

// Decided by the code and not by the kind: an Io error holding EACCES or EPERM gives true, whereas
// kind PermissionDenied is not consulted. Comparing with std::errc goes through error conditions,
// so a platform code that maps to one of these two matches as well.
bool CoreError::is_access_denied() const noexcept {
  return code_ == std::errc::permission_denied || code_ == std::errc::operation_not_permitted;
}

// For example, not_found("x") reads "not found: x", while json("x") reads just "x" because its
// kind has an empty prefix.
std::string CoreError::to_string() const {
  std::string text(error_prefix(kind_));
  text += detail_;
  return text;
}

// Each prefix carries its own colon and space, since to_string joins the parts without a
// separator. The views point to string literals and so stay valid for the whole run.
std::string_view error_prefix(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::InvalidCatalog:
      return "invalid catalog: ";
    case ErrorKind::InvalidIdentifier:
      return "invalid identifier: ";
    case ErrorKind::UnsupportedUrl:
      return "unsupported URL: ";
    case ErrorKind::NotFound:
      return "not found: ";
    case ErrorKind::IncompatiblePhotoshop:
      return "incompatible Photoshop: ";
    case ErrorKind::IncompatibleSketchUp:
      return "incompatible SketchUp: ";
    case ErrorKind::Incompatible3dsMax:
      return "incompatible 3ds Max: ";
    case ErrorKind::SecurityViolation:
      return "security violation: ";
    case ErrorKind::DownloadFailed:
      return "download failed: ";
    case ErrorKind::VerificationFailed:
      return "verification failed: ";
    case ErrorKind::InstallFailed:
      return "install failed: ";
    case ErrorKind::PermissionDenied:
      return "permission denied writing install target: ";
    case ErrorKind::State:
      return "state error: ";
    // For these five kinds the detail is already the whole message, so nothing is put before it.
    case ErrorKind::Io:
    case ErrorKind::Json:
    case ErrorKind::Sqlite:
    case ErrorKind::Http:
    case ErrorKind::Zip:
      return "";
    case ErrorKind::Cancelled:
      return "cancelled: ";
  }
  // Reached just for a value outside the cases above, such as a cast integer. With no default
  // label, compilers that check enum switches can point out a kind that was left out.
  return "";
}

// These names match the enumerators' spelling and carry no punctuation, unlike the prefixes, which
// are meant to be followed by a detail. A value without a case gives "?" instead of an empty text,
// so it remains visible in output.
std::string_view error_kind_name(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::InvalidCatalog:
      return "InvalidCatalog";
    case ErrorKind::InvalidIdentifier:
      return "InvalidIdentifier";
    case ErrorKind::UnsupportedUrl:
      return "UnsupportedUrl";
    case ErrorKind::NotFound:
      return "NotFound";
    case ErrorKind::IncompatiblePhotoshop:
      return "IncompatiblePhotoshop";
    case ErrorKind::IncompatibleSketchUp:
      return "IncompatibleSketchUp";
    case ErrorKind::Incompatible3dsMax:
      return "Incompatible3dsMax";
    case ErrorKind::SecurityViolation:
      return "SecurityViolation";
    case ErrorKind::DownloadFailed:
      return "DownloadFailed";
    case ErrorKind::VerificationFailed:
      return "VerificationFailed";
    case ErrorKind::InstallFailed:
      return "InstallFailed";
    case ErrorKind::PermissionDenied:
      return "PermissionDenied";
    case ErrorKind::State:
      return "State";
    case ErrorKind::Io:
      return "Io";
    case ErrorKind::Json:
      return "Json";
    case ErrorKind::Sqlite:
      return "Sqlite";
    case ErrorKind::Http:
      return "Http";
    case ErrorKind::Zip:
      return "Zip";
    case ErrorKind::Cancelled:
      return "Cancelled";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& out, const CoreError& error) {
  return out << error.to_string();
}
// Prints the name and not the prefix, so that kinds such as Io, whose prefix is empty, can still
// be told apart.
std::ostream& operator<<(std::ostream& out, ErrorKind kind) { return out << error_kind_name(kind); }

}  // namespace qelmar
