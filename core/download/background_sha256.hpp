#pragma once
// SHA-256 taken on a thread of its own while the caller does something else with the same bytes
// (writes them to disk): a copy that checks what it copies in one pass, with the digest and the
// copy on two cores. The blocks go through a ring of buffers, so that neither side waits for the
// other at every block.

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "core/error/error.hpp"

namespace qelmar {

class BackgroundSha256 {
 public:
  // `block_size` bytes per buffer. Fails only when OpenSSL cannot set up a digest or no thread
  // can be started.
  static Result<BackgroundSha256> create(std::size_t block_size);
  BackgroundSha256(BackgroundSha256&&) noexcept;
  BackgroundSha256& operator=(BackgroundSha256&&) noexcept;
  // Waits for the blocks in hand, then ends the thread.
  ~BackgroundSha256();

  // A free buffer to fill (waits while every buffer is queued). It stays the caller's until the
  // next `submit`, and its bytes must not change after that until the next call of `buffer`.
  std::span<char> buffer();
  // Queues the first `size` bytes of the buffer last returned for the digest, after every block
  // queued before it, and returns them.
  std::span<const char> submit(std::size_t size);
  // The digest of every byte submitted, as 64 lower-case hexadecimal digits, or the digest's
  // failure; the object cannot be fed afterwards.
  Result<std::string> finish_hex();

 private:
  struct Shared;
  explicit BackgroundSha256(std::unique_ptr<Shared> shared);
  std::unique_ptr<Shared> shared_;
};

}  // namespace qelmar
