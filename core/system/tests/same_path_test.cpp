/*
 * Checks the textual path comparison with a table of pairs, none of which has to exist on disk.
 */
#include "core/system/same_path.hpp"

#include <gtest/gtest.h>

namespace qelmar {
namespace {

TEST(SamePath, ComparesTheNormalFormOfTheText) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The root is its own case: it has no file name either, but nothing to strip, so "/" must stay
  // "/" and differ from "/a".
  const Case cases[] = {
      {"/Applications", "/Applications", true},
      {"/Applications", "/Applications/", true},
      {"/Applications", "//Applications", true},
      {"/Users/a//Applications/", "/Users/a/Applications", true},
      {"/a/./b", "/a/b", true},
      {"/a/x/../b", "/a/b", true},
      {"a/b/", "a/b", true},
      {"/", "/", true},
      {"/Applications", "/applications", false},  // case counts
      {"/a/b", "/a/b/c", false},
      {"/a/b", "a/b", false},
      {"/", "/a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " | " << c.b;
    // Swapped arguments must give the same answer.
    EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
}

}  // namespace
}  // namespace qelmar
