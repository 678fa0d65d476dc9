/*
 * Checks parse_catalog_comment() from both sides: well-formed comments must yield the exact fields
 * and expiry time, and a table of near misses must be refused as VerificationFailed.
 */
#include "core/trust/trusted_comment.hpp"

#include <gtest/gtest.h>

namespace qelmar {
namespace {

TEST(TrustedComment, ReadsTheFourFields) {
  auto comment = parse_catalog_comment(
      "qelmar-catalog role=latest:tolvik version=42 expires=2030-02-28T23:59:59Z");
  ASSERT_TRUE(comment) << comment.error();
  EXPECT_EQ(comment->role, "latest:tolvik");
  EXPECT_EQ(comment->version, 42u);
  EXPECT_EQ(comment->expires, "2030-02-28T23:59:59Z");
  // 2030 is no leap year, so this is one second before 1 March, which begins at 1898553600.
  EXPECT_EQ(comment->expires_epoch, 1898553599);

  // Two upper edges at once: 2^63 - 1 is the largest version allowed, and 2000 is a leap year
  // because it divides by 400.
  auto largest = parse_catalog_comment(
      "qelmar-catalog role=plugins version=9223372036854775807 expires=2000-02-29T00:00:00Z");
  ASSERT_TRUE(largest) << largest.error();
  EXPECT_EQ(largest->version, kMaxCatalogVersion);
  EXPECT_EQ(largest->expires_epoch, 951782400);
}

TEST(TrustedComment, RefusesEverythingElse) {
  // The entries probe the field count, spacing, order, number form and date form. Of the large
  // versions, 9223372036854775808 is one above the limit yet fits in 64 unsigned bits, while
  // 18446744073709551616 is 2^64 and would wrap to 0 in careless arithmetic. 2031-02-29 is a day
  // that does not exist.
  const char* const refused[] = {
      "",
      "qelmar-catalog role=plugins version=1",
      "qelmar-catalog role=plugins version=1 expires=2030-01-01T00:00:00Z extra=1",
      "qelmar-catalog  role=plugins version=1 expires=2030-01-01T00:00:00Z",
      "qelmar-catalog role=plugins version=1 expires=2030-01-01T00:00:00Z ",
      " qelmar-catalog role=plugins version=1 expires=2030-01-01T00:00:00Z",
      "qelmar-catalog role=plugins version=1 version=2 expires=2030-01-01T00:00:00Z",
      "qelmar-catalog version=1 role=plugins expires=2030-01-01T00:00:00Z",
      "qelmar-catalog role=plugins role=plugins expires=2030-01-01T00:00:00Z",
      "qelmar-catalog\trole=plugins version=1 expires=2030-01-01T00:00:00Z",
      "other-tag role=plugins version=1 expires=2030-01-01T00:00:00Z",
      "qelmar-catalog role= version=1 expires=2030-01-01T00:00:00Z",
      "qelmar-catalog role=plugins version= expires=2030-01-01T00:00:00Z",
      "qelmar-catalog role=plugins version=-1 expires=2030-01-01T00:00:00Z",
      "qelmar-catalog role=plugins version=+1 expires=2030-01-01T00:00:00Z",
      "qelmar-catalog role=plugins version=01 expires=2030-01-01T00:00:00Z",
      "qelmar-catalog role=plugins version=1.0 expires=2030-01-01T00:00:00Z",
      "qelmar-catalog role=plugins version=9223372036854775808 expires=2030-01-01T00:00:00Z",
      "qelmar-catalog role=plugins version=18446744073709551616 expires=2030-01-01T00:00:00Z",
      "qelmar-catalog role=plugins version=1 expires=2030-01-01",
      "qelmar-catalog role=plugins version=1 expires=2030-01-01t00:00:00z",
      "qelmar-catalog role=plugins version=1 expires=2030-01-01T00:00:00+00:00",
      "qelmar-catalog role=plugins version=1 expires=2030-01-01T00:00:00.5Z",
      "qelmar-catalog role=plugins version=1 expires=2030-13-01T00:00:00Z",
      "qelmar-catalog role=plugins version=1 expires=2031-02-29T00:00:00Z",
      "qelmar-catalog role=plugins version=1 expires=2030-01-01T24:00:00Z",
      "qelmar-catalog role=plugins version=1 expires=2030-01-01T23:59:60Z",
  };
  for (const char* text : refused) {
    auto comment = parse_catalog_comment(text);
    EXPECT_FALSE(comment) << '"' << text << '"';
    // The expectation above does not stop the test, so the loop goes on to the remaining texts.
    // This guard keeps error() from being asked of a result that holds a value.
    if (!comment) {
      EXPECT_EQ(comment.error().kind(), ErrorKind::VerificationFailed);
    }
  }
}

}  // namespace
}  // namespace qelmar
