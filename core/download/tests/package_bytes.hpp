#pragma once
// Package contents for the download tests: deterministic bytes that are not all alike, so that
// a misplaced block changes the digest, and their SHA-256 digest.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "core/download/sha256.hpp"

namespace qelmar::test {

inline std::string package_bytes(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  unsigned state = seed;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

// Lowercase hex.
inline std::string digest_of(const std::string& bytes) {
  auto hasher = Sha256::create();
  EXPECT_TRUE(hasher);
  EXPECT_TRUE(hasher->update(bytes));
  return *hasher->finish_hex();
}

}  // namespace qelmar::test
