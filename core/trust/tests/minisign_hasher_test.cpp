#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/trust/minisign.hpp"

namespace qelmar {
namespace {

std::string hex_of(const MinisignPrehash& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

MinisignPrehash streamed(std::string_view data, const std::vector<std::size_t>& pieces) {
  MinisignHasher hasher;
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    const std::size_t length = pieces.empty() ? data.size() : pieces[i % pieces.size()];
    hasher.update(data.substr(at, length));
    at += std::min(length, data.size() - at);
  }
  auto digest = hasher.finish();
  EXPECT_TRUE(digest) << digest.error();
  return digest ? *digest : MinisignPrehash{};
}

TEST(MinisignHasherTest, IsBlake2b512OfTheBytes) {
  // The published BLAKE2b-512 value of "abc".
  EXPECT_EQ(hex_of(streamed("abc", {1})),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  EXPECT_EQ(streamed("", {}), minisign_prehash(""));
}

// Fed in pieces of any size, across BLAKE2b's 128-byte blocks and a file reader's 64 KiB ones,
// the prehash is the one of the whole text (and libsodium's, which minisign itself uses).
TEST(MinisignHasherTest, PiecesOfAnySizeGiveTheWholeTextsPrehash) {
  std::string data(200'003, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  MinisignPrehash sodium{};
  crypto_generichash(sodium.data(), sodium.size(),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  ASSERT_EQ(minisign_prehash(data), sodium);

  const std::vector<std::vector<std::size_t>> chunkings = {
      {},                  // one piece
      {1},                 // byte by byte
      {127, 128, 129},     // around the hash's block
      {0, 5, 0, 65536},    // empty pieces between
      {65536},             // a file reader's blocks
      {16384, 1, 100000},  // a network transfer's uneven pieces
  };
  for (const auto& pieces : chunkings) {
    EXPECT_EQ(streamed(data, pieces), sodium) << "pieces of " << ::testing::PrintToString(pieces);
  }
}

TEST(MinisignHasherTest, ASpentHasherGivesNoSecondPrehash) {
  MinisignHasher hasher;
  hasher.update("catalog");
  ASSERT_TRUE(hasher.finish());
  hasher.update("more");
  EXPECT_FALSE(hasher.finish());
}

}  // namespace
}  // namespace qelmar
