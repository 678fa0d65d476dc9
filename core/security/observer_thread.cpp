/*
 * Passes file events from the extraction's thread to an observer through a queue, normally
 * consumed by a worker thread. A block's buffer index moves from free_ to filling_, then into an
 * event, and back to free_ once consume_one has dealt with it. The mutex guards events_, free_,
 * failure_, consuming_ and closing_ while both threads run, and consuming_ keeps the two threads
 * from calling the observer at once. The order is buffer() then file_bytes() for a block, and
 * finish() last.
 */
#include "core/security/observer_thread.hpp"

#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <utility>

namespace qelmar {

namespace fs = std::filesystem;

Result<std::unique_ptr<ObserverThread>> ObserverThread::start(ExtractionObserver& observer,
                                                              std::size_t buffers,
                                                              std::size_t buffer_size) {
  try {
    // make_unique cannot reach the private constructor.
    return std::unique_ptr<ObserverThread>(new ObserverThread(observer, buffers, buffer_size));
  } catch (const std::system_error& error) {
    return fail(CoreError::io(error.code(), std::string("cannot start the thread that reads the "
                                                        "extracted files' bytes: ") +
                                                error.code().message()));
  }
}

ObserverThread::ObserverThread(ExtractionObserver& observer, std::size_t buffers,
                               std::size_t buffer_size)
    : observer_(observer),
      buffer_size_(buffer_size),
      storage_(std::make_unique_for_overwrite<char[]>(buffers * buffer_size)) {
  free_.reserve(buffers);
  // Pushed in descending order, so that buffer() takes index 0 first from the back.
  for (std::size_t index = buffers; index > 0; --index) free_.push_back(index - 1);
  worker_ = std::thread([this] { run(); });
}

ObserverThread::~ObserverThread() {
  // finish() has already joined the worker, and joining twice would throw.
  if (!worker_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  handed_.notify_one();
  worker_.join();
}

Result<std::span<char>> ObserverThread::buffer() {
  if (!filling_) {
    std::unique_lock lock(mutex_);
    // While every buffer is handed over and the worker is not in the middle of one (it may be
    // waiting for a core of its own), this thread shows the observer the oldest block itself.
    while (free_.empty() && !failure_) {
      if (!consuming_ && !events_.empty()) {
        consume_one(lock);
        // The worker may have been woken while this thread was consuming and gone back to sleep,
        // so it is told again about the events left.
        if (!events_.empty()) handed_.notify_one();
      } else {
        freed_.wait(lock);
      }
    }
    if (failure_) return fail(*failure_);
    filling_ = free_.back();
    free_.pop_back();
  }
  // With buffers of 65536 bytes, index 2 starts at offset 131072.
  return std::span<char>(storage_.get() + *filling_ * buffer_size_, buffer_size_);
}

Result<void> ObserverThread::file_begun(const fs::path& path) {
  return hand_over({.kind = Event::Kind::Begun, .path = path, .buffer = 0, .count = 0});
}

Result<void> ObserverThread::file_bytes(std::size_t count) {
  // Throws std::bad_optional_access when no buffer() call came before.
  const std::size_t index = filling_.value();
  filling_.reset();
  return hand_over({.kind = Event::Kind::Bytes, .path = {}, .buffer = index, .count = count});
}

Result<void> ObserverThread::file_done(const fs::path& path, std::uint64_t size) {
  return hand_over({.kind = Event::Kind::Done, .path = path, .buffer = 0, .count = size});
}

Result<void> ObserverThread::finish() {
  {
    // What is left is shown by whichever thread gets to it first.
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the last event may still be with the observer.
    while (!events_.empty() || consuming_) {
      if (!consuming_) {
        consume_one(lock);
      } else {
        freed_.wait(lock);
      }
    }
    closing_ = true;
  }
  handed_.notify_one();
  worker_.join();
  // Needs no lock, since the worker has been joined.
  if (failure_) return fail(*failure_);
  return {};
}

Result<void> ObserverThread::hand_over(Event event) {
  {
    const std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    events_.push_back(std::move(event));
  }
  handed_.notify_one();
  return {};
}

void ObserverThread::consume_one(std::unique_lock<std::mutex>& lock) {
  Event event = std::move(events_.front());
  events_.pop_front();
  // After a failure the events are still taken off the queue, but not shown, so that their buffers
  // come back.
  const bool skip = failure_.has_value();
  consuming_ = true;
  // Unlocked during the observer's call, so that the extraction can queue more events meanwhile;
  // consuming_ holds the other thread off.
  lock.unlock();
  Result<void> seen = skip ? Result<void>{} : deliver(event);
  lock.lock();
  consuming_ = false;
  if (!seen && !failure_) failure_ = std::move(seen.error());
  if (event.kind == Event::Kind::Bytes) free_.push_back(event.buffer);
}

void ObserverThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    handed_.wait(lock, [this] { return closing_ || (!events_.empty() && !consuming_); });
    // Checked before the queue, so closing drops whatever is still queued.
    if (closing_) return;
    consume_one(lock);
    freed_.notify_one();
  }
}

Result<void> ObserverThread::deliver(const Event& event) {
  // An exception escaping here would end the program on the worker's thread, and would leave
  // consuming_ set on the extraction's.
  try {
    switch (event.kind) {
      case Event::Kind::Begun:
        return observer_.file_begun(event.path);
      case Event::Kind::Bytes:
        return observer_.file_bytes(
            {storage_.get() + event.buffer * buffer_size_, static_cast<std::size_t>(event.count)});
      case Event::Kind::Done:
        return observer_.file_done(event.path, event.count);
    }
    return {};
  } catch (const std::bad_alloc&) {
    return fail(CoreError::io(std::make_error_code(std::errc::not_enough_memory)));
  } catch (const std::exception& error) {
    return fail(CoreError::io(std::make_error_code(std::errc::io_error), error.what()));
  }
}

}  // namespace qelmar
