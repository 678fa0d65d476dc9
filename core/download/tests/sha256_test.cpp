#include "core/download/sha256.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

TEST(Sha256, FileDigestsMatchKnownVectors) {
  test::TempDir dir;
  struct Case {
    std::string content;
    const char* digest;
  };
  // The million-byte case spans many 64 KiB blocks and ends inside one.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    auto digest = sha256_file(dir.write("f", c.content));
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(*digest, c.digest);
  }
}

TEST(Sha256, MissingFileIsTheSystemsIoError) {
  test::TempDir dir;
  auto digest = sha256_file(dir / "missing");
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().kind(), ErrorKind::Io);
  EXPECT_EQ(digest.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(digest.error().to_string(),
            std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(Sha256, DigestComparisonFoldsCaseOnly) {
  EXPECT_TRUE(same_digest("abcdef09", "ABCDEF09"));
  EXPECT_TRUE(same_digest("", ""));
  EXPECT_FALSE(same_digest("abcdef09", "abcdef0"));
  EXPECT_FALSE(same_digest("abcdef09", "abcdef0a"));
  EXPECT_FALSE(same_digest("g", "G\x20"));
}

}  // namespace
}  // namespace qelmar
