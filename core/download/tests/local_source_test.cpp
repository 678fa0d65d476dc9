/*
 * Pins down which texts name a file on this machine and where its unfinished download is kept. A
 * table pairs each text with the path expected from local_source, or nullopt when the text is not
 * local.
 */
#include "core/download/local_source.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

TEST(LocalSource, ExistingPathAndFileUrlsAreLocal) {
  test::TempDir dir;
  const auto file = dir.write("pkg.zip", "x");
  const std::string text = file.string();
  struct Case {
    std::string url;
    std::optional<std::filesystem::path> expected;
  };
  // A bare path counts when a file exists there, while a file URL is judged by its text alone.
  // Valid escapes are decoded, malformed ones stay literal, and an encoded NUL refuses the URL.
  const Case cases[] = {
      {text, file},
      {"file://" + text, file},
      {"file://localhost" + text, file},
      {"file:///no/such%20dir/a%2Bb.zip", "/no/such dir/a+b.zip"},  // need not exist
      {"file:///x/y.zip?query#fragment", "/x/y.zip"},
      {"file:///bad%zz%4", "/bad%zz%4"},
      {"file://other.host/x.zip", std::nullopt},
      {"file://LOCALHOST/x.zip", std::nullopt},
      {"file://localhost", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"FILE:///x.zip", std::nullopt},
      {"file:/x.zip", std::nullopt},
      {"https://example.com/x.zip", std::nullopt},
      {(dir / "missing.zip").string(), std::nullopt},
      {dir.path().string(), std::nullopt},  // a folder is no source
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_source(c.url), c.expected) << c.url;
}

TEST(LocalSource, PartialPathAppendsToTheWholeName) {
  // The suffix follows the extension instead of replacing it.
  EXPECT_EQ(partial_path("/d/pkg.zip"), std::filesystem::path("/d/pkg.zip.part"));
  EXPECT_EQ(partial_path("pkg"), std::filesystem::path("pkg.part"));
}

}  // namespace
}  // namespace qelmar
