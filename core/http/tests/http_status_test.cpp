/*
 * Table-driven checks of how HttpStatus renders a code and which ranges it counts as success or
 * error.
 */
#include "core/http/http_status.hpp"

#include <gtest/gtest.h>

namespace qelmar {
namespace {

TEST(HttpStatus, RendersNumberAndStandardPhrase) {
  struct Case {
    long code;
    const char* text;
  };
  // The last two rows, 599 and 299, expect the bare number with no trailing space, because no
  // phrase goes with them.
  for (const Case& c :
       {Case{200, "200 OK"}, Case{206, "206 Partial Content"}, Case{404, "404 Not Found"},
        Case{416, "416 Range Not Satisfiable"}, Case{500, "500 Internal Server Error"},
        Case{511, "511 Network Authentication Required"}, Case{599, "599"}, Case{299, "299"}}) {
    EXPECT_EQ(HttpStatus{c.code}.to_string(), c.text) << c.code;
  }
}

// Tests the edges: 300 and 399 fall between the two ranges.
TEST(HttpStatus, ClassifiesSuccessAndErrorRanges) {
  EXPECT_TRUE(HttpStatus{200}.is_success());
  EXPECT_TRUE(HttpStatus{299}.is_success());
  EXPECT_FALSE(HttpStatus{300}.is_success());
  EXPECT_FALSE(HttpStatus{399}.is_error());
  EXPECT_TRUE(HttpStatus{400}.is_error());
  EXPECT_TRUE(HttpStatus{599}.is_error());
  EXPECT_FALSE(HttpStatus{600}.is_error());
}

}  // namespace
}  // namespace qelmar
