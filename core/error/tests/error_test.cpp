/*
 * Pins down what users of the error type rely on: the display text and numeric value of each
 * ErrorKind, the split between access failures and other errors, and how Result carries a value or
 * a CoreError. The tests share no state and may run in any order. A single table drives the
 * display test, with its rows in the order in which the enum declares the kinds.
 */
#include "core/error/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace qelmar {
namespace {

struct DisplayCase {
  CoreError error;
  std::string text;
};

TEST(CoreErrorTest, DisplayTextOfEveryKind) {
  const DisplayCase cases[] = {
      {CoreError::invalid_catalog("x"), "invalid catalog: x"},
      {CoreError::invalid_identifier("x"), "invalid identifier: x"},
      {CoreError::unsupported_url("ftp://a"), "unsupported URL: ftp://a"},
      {CoreError::not_found(""), "not found: "},
      {CoreError::incompatible_photoshop("2024"), "incompatible Photoshop: 2024"},
      {CoreError::incompatible_sketchup("2020"), "incompatible SketchUp: 2020"},
      {CoreError::incompatible_3dsmax("2023"), "incompatible 3ds Max: 2023"},
      {CoreError::security_violation("../x"), "security violation: ../x"},
      {CoreError::download_failed("HTTP 404 Not Found"), "download failed: HTTP 404 Not Found"},
      {CoreError::verification_failed("size"), "verification failed: size"},
      {CoreError::install_failed(" \"q\" "), "install failed:  \"q\" "},
      {CoreError::permission_denied("/Library/Plug-ins"),
       "permission denied writing install target: /Library/Plug-ins"},
      {CoreError::state("s"), "state error: s"},
      {CoreError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "No such file or directory"},
      {CoreError::json("[json.exception.parse_error.101] x"), "[json.exception.parse_error.101] x"},
      {CoreError::sqlite("database is locked"), "database is locked"},
      {CoreError::http("Couldn't connect to server"), "Couldn't connect to server"},
      {CoreError::zip("Not a zip archive"), "Not a zip archive"},
      {CoreError::cancelled("download"), "cancelled: download"},
  };
  // The loop sees only the rows that exist, so the count is what catches a missing one; a new kind
  // needs a row and a new number here.
  ASSERT_EQ(std::size(cases), 19u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(error_kind_name(cases[i].error.kind()));
    // The row index doubles as the expected enum value: not_found stands in row 3 and NotFound is
    // 3.
    EXPECT_EQ(static_cast<std::size_t>(cases[i].error.kind()), i) << "kinds keep their order";
    EXPECT_EQ(cases[i].error.to_string(), cases[i].text);
  }
}

TEST(CoreErrorTest, IoFromMissingFileShowsTheSystemTextAlone) {
  std::error_code code;
  (void)std::filesystem::file_size("/nonexistent/qelmar/file", code);
  // Stops the test here, since an empty code would make the text comparison meaningless.
  ASSERT_TRUE(code);
  const CoreError error = CoreError::io(code);
  EXPECT_EQ(error.to_string(), std::generic_category().message(ENOENT));
  EXPECT_EQ(error.kind(), ErrorKind::Io);
}

TEST(CoreErrorTest, AccessDeniedIsToldApartByTheSystemCode) {
  EXPECT_TRUE(CoreError::io(std::make_error_code(std::errc::permission_denied)).is_access_denied());
  EXPECT_TRUE(
      CoreError::io(std::make_error_code(std::errc::operation_not_permitted)).is_access_denied());
  EXPECT_FALSE(
      CoreError::io(std::make_error_code(std::errc::no_space_on_device)).is_access_denied());
  // This error is made without an error code, so there is no EACCES or EPERM to find.
  EXPECT_FALSE(CoreError::not_found("x").is_access_denied());
}

TEST(CoreErrorTest, ResultCarriesValueOrError) {
  auto half = [](int v) -> Result<int> {
    if (v % 2) return fail(CoreError::invalid_catalog("odd"));
    return v / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  ASSERT_FALSE(half(3));
  EXPECT_EQ(half(3).error().to_string(), "invalid catalog: odd");
  // 8 becomes 4, then and_then feeds 4 to half again and gives 2; an error would skip the second
  // call.
  EXPECT_EQ(half(8).and_then(half).value(), 2);
}

}  // namespace
}  // namespace qelmar
