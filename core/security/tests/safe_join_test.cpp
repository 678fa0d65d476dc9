/*
 * Checks safe_join through tables of names, one for the paths it answers and one for the exact
 * errors it refuses with. No file is touched, so "/base" need not exist.
 */
#include "core/security/safe_join.hpp"

#include <gtest/gtest.h>

namespace qelmar {
namespace {

TEST(SafeJoin, AcceptsNamesInsideTheBase) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Covers dropped "." and empty components, names that merely contain dots, and bytes that are
  // not valid UTF-8, which must come through unchanged.
  for (const Case& c : {Case{"a.txt", "/base/a.txt"}, Case{"a/./b.txt", "/base/a/b.txt"},
                        Case{"a//b/", "/base/a/b"}, Case{"./a", "/base/a"}, Case{"", "/base"},
                        Case{"...", "/base/..."}, Case{"..a/b..", "/base/..a/b.."},
                        Case{"\xff\xfe", "/base/\xff\xfe"}}) {
    auto joined = safe_join("/base", c.name);
    ASSERT_TRUE(joined) << c.name << ": " << joined.error();
    EXPECT_EQ(*joined, std::filesystem::path(c.expected)) << c.name;
  }
  auto relative = safe_join("out/b", "c.txt");
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, std::filesystem::path("out/b/c.txt"));
}

TEST(SafeJoin, RefusesInTheOrderOfItsChecks) {
  struct Case {
    std::string name;
    std::string detail;
  };
  // "/../x\y" breaks all three name rules and must be reported as absolute, the first one checked.
  // The NUL case passes explicit lengths, 31 for the prefix plus 3 for the name, because a plain
  // literal would end at the NUL.
  const Case cases[] = {
      {"/etc/passwd", "absolute path is not allowed: /etc/passwd"},
      {"/../x\\y", "absolute path is not allowed: /../x\\y"},
      {"a\\b.txt", "ambiguous path is not allowed: a\\b.txt"},
      {"..\\x", "ambiguous path is not allowed: ..\\x"},
      {std::string("a\0b", 3), std::string("ambiguous path is not allowed: a\0b", 34)},
      {"..", "path traversal is not allowed: .."},
      {"../x", "path traversal is not allowed: ../x"},
      {"a/../b", "path traversal is not allowed: a/../b"},
      {"a/b/..", "path traversal is not allowed: a/b/.."},
  };
  for (const auto& c : cases) {
    auto joined = safe_join("/base", c.name);
    ASSERT_FALSE(joined) << c.name;
    EXPECT_EQ(joined.error(), CoreError::security_violation(c.detail));
  }
}

}  // namespace
}  // namespace qelmar
