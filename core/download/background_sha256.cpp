/*
 * Hashes blocks on a worker thread through a ring of eight buffers. The caller alternates buffer()
 * and submit(), which advance the filling end, while run() digests from the oldest queued slot;
 * one mutex guards the indexes and flags, and one condition variable serves both directions.
 * finish_hex() drains the queue and joins the worker before it reads the digest.
 */
#include "core/download/background_sha256.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/download/sha256.hpp"

namespace qelmar {

namespace {
constexpr std::size_t kSlots = 8;
}  // namespace

struct BackgroundSha256::Shared {
  Shared(Sha256 digest, std::size_t block_size) : hasher(std::move(digest)) {
    for (auto& slot : slots) slot.resize(block_size);
  }

  Sha256 hasher;
  std::array<std::vector<char>, kSlots> slots;
  std::array<std::size_t, kSlots> sizes{};
  std::mutex mutex;
  std::condition_variable changed;
  // Outside the lock, filling equals (hashing + queued) % kSlots: with hashing 6 and queued 3, the
  // caller fills slot 1.
  std::size_t filling = 0;  // the slot the caller fills next
  std::size_t hashing = 0;  // the oldest queued slot
  std::size_t queued = 0;
  bool closing = false;
  bool hasher_waits = false;
  bool caller_waits = false;
  std::optional<CoreError> failure;
  std::thread thread;  // started once the rest is in place, joined before it goes

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      // The queue is looked at before the closing flag, so blocks queued before a stop are still
      // digested.
      if (queued == 0) {
        if (closing) return;
        hasher_waits = true;
        changed.wait(lock, [&] { return queued > 0 || closing; });
        hasher_waits = false;
        continue;
      }
      const std::string_view bytes(slots[hashing].data(), sizes[hashing]);
      // After a failure the blocks are still taken off the queue, unhashed, so that a caller
      // waiting for a free slot or an empty queue wakes up.
      const bool skip = failure.has_value();
      // The slot can be read unlocked because it stays counted in queued until its digest is done,
      // so buffer() cannot hand it out.
      lock.unlock();
      auto updated = skip ? Result<void>{} : hasher.update(bytes);
      lock.lock();
      if (!updated) failure = std::move(updated.error());
      hashing = (hashing + 1) % kSlots;
      --queued;
      if (caller_waits) changed.notify_all();
    }
  }

  // Until every queued block is digested.
  void drain() {
    std::unique_lock lock(mutex);
    caller_waits = true;
    changed.wait(lock, [&] { return queued == 0; });
    caller_waits = false;
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      closing = true;
    }
    changed.notify_all();
    // The thread is no longer joinable after finish_hex(), so the destructor can call this again.
    if (thread.joinable()) thread.join();
  }
};

BackgroundSha256::BackgroundSha256(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}
BackgroundSha256::BackgroundSha256(BackgroundSha256&&) noexcept = default;
BackgroundSha256& BackgroundSha256::operator=(BackgroundSha256&& other) noexcept {
  if (this != &other) {
    // The old worker uses the old state through a raw pointer and must end before that state is
    // freed.
    if (shared_) shared_->stop();
    shared_ = std::move(other.shared_);
  }
  return *this;
}
BackgroundSha256::~BackgroundSha256() {
  if (shared_) shared_->stop();
}

Result<BackgroundSha256> BackgroundSha256::create(std::size_t block_size) {
  auto hasher = Sha256::create();
  QELMAR_CHECK(hasher);
  auto shared = std::make_unique<Shared>(std::move(*hasher), block_size);
  try {
    // The state lives on the heap, so this pointer stays valid when the owning object is moved.
    shared->thread = std::thread([state = shared.get()] { state->run(); });
  } catch (const std::system_error& error) {
    return fail(CoreError::io(error.code(), "cannot start the digest thread"));
  }
  return BackgroundSha256(std::move(shared));
}

std::span<char> BackgroundSha256::buffer() {
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  if (s.queued == kSlots) {
    s.caller_waits = true;
    s.changed.wait(lock, [&] { return s.queued < kSlots; });
    s.caller_waits = false;
  }
  return s.slots[s.filling];
}

std::span<const char> BackgroundSha256::submit(std::size_t size) {
  Shared& s = *shared_;
  bool wake = false;
  std::span<const char> bytes;
  {
    std::lock_guard lock(s.mutex);
    const std::size_t slot = s.filling;
    s.sizes[slot] = std::min(size, s.slots[slot].size());
    bytes = std::span<const char>(s.slots[slot].data(), s.sizes[slot]);
    s.filling = (slot + 1) % kSlots;
    ++s.queued;
    // A worker that is not waiting checks queued under the mutex before it sleeps, so skipping the
    // notification loses no block.
    wake = s.hasher_waits;
  }
  if (wake) s.changed.notify_all();
  return bytes;
}

Result<std::string> BackgroundSha256::finish_hex() {
  shared_->drain();
  shared_->stop();
  if (shared_->failure) return fail(*shared_->failure);
  return shared_->hasher.finish_hex();
}

}  // namespace qelmar
