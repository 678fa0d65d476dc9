/*
 * Checks SHA-256 hashing of files and of separately submitted blocks against the same known
 * digests, so both routes must agree. The block test borrows a buffer, fills it, submits the
 * filled length and asks for the digest after the last block. The remaining tests cover the error
 * for a missing file and the comparison of digest texts.
 */
#include "core/download/sha256.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "core/download/background_sha256.hpp"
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

TEST(Sha256, BackgroundDigestOfBlocksMatchesKnownVectors) {
  struct Case {
    std::string content;
    std::size_t block;
    const char* digest;
  };
  // Blocks of odd sizes that end inside SHA-256's own 64-byte blocks, a last short block, and
  // more blocks than the ring has buffers.
  const Case cases[] = {
      {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), 6553,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    auto hasher = BackgroundSha256::create(c.block);
    ASSERT_TRUE(hasher) << hasher.error();
    // A million bytes in blocks of 6553 make 152 full submissions and a last one of 3944. Empty
    // content never enters the loop, so finish_hex must also work with nothing submitted.
    for (std::size_t at = 0; at < c.content.size(); at += c.block) {
      const std::string piece = c.content.substr(at, c.block);
      const std::span<char> buffer = hasher->buffer();
      ASSERT_EQ(buffer.size(), c.block);
      std::copy(piece.begin(), piece.end(), buffer.begin());
      // The block must stay readable after it is handed over, since the returned span is compared
      // with the piece.
      const std::span<const char> queued = hasher->submit(piece.size());
      ASSERT_EQ(std::string(queued.data(), queued.size()), piece);
    }
    auto digest = hasher->finish_hex();
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(*digest, c.digest) << c.content.size();
  }
}

TEST(Sha256, MissingFileIsTheSystemsIoError) {
  test::TempDir dir;
  auto digest = sha256_file(dir / "missing");
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().kind(), ErrorKind::Io);
  EXPECT_EQ(digest.error().code(), std::errc::no_such_file_or_directory);
  // Io errors have an empty prefix, so the text is the system's message alone.
  EXPECT_EQ(digest.error().to_string(),
            std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(Sha256, DigestComparisonFoldsCaseOnly) {
  EXPECT_TRUE(same_digest("abcdef09", "ABCDEF09"));
  // Two empty texts match: the comparison does not check that its arguments are digests.
  EXPECT_TRUE(same_digest("", ""));
  EXPECT_FALSE(same_digest("abcdef09", "abcdef0"));
  EXPECT_FALSE(same_digest("abcdef09", "abcdef0a"));
  // Lengths 1 and 2 differ, so the extra space is enough to prevent a match.
  EXPECT_FALSE(same_digest("g", "G\x20"));
}

}  // namespace
}  // namespace qelmar
