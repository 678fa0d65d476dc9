#pragma once
// Runs an extraction's observer on a thread of its own, so that what it does with the written
// bytes (digesting them) overlaps the reading, decompressing and writing of the next blocks.
//
// The extraction fills one of a few buffers that this class owns, writes it to the file and
// hands it over; the observer sees the buffer on its thread, and only then does the buffer
// return to the extraction. No byte is copied, and the observer sees exactly the bytes written,
// in the order written.
//
// When the worker lags (on a busy machine it may wait for a core) and every buffer is handed
// over, the extraction's thread shows the oldest blocks to the observer itself instead of
// waiting, so that a second thread never makes the extraction slower than one thread would be.
//
// Thread safety: every member is called from one thread, the extraction's. The observer's
// calls run one at a time, in the order they were handed over, on the worker thread or on the
// extraction's; once the observer has failed it sees nothing more, and that failure is the
// answer of the extraction's next call. The destructor ends the worker (what it has not seen
// yet is dropped) and joins it, so the observer is never called once this object is gone.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "core/error/error.hpp"
#include "core/security/zip_extract.hpp"

namespace qelmar {

class ObserverThread {
 public:
  // Starts the worker with `buffers` buffers of `buffer_size` bytes; fails when the system
  // cannot start a thread (CoreError::io).
  static Result<std::unique_ptr<ObserverThread>> start(ExtractionObserver& observer,
                                                       std::size_t buffers,
                                                       std::size_t buffer_size);
  ObserverThread(const ObserverThread&) = delete;
  ObserverThread& operator=(const ObserverThread&) = delete;
  ~ObserverThread();

  // The buffer to fill next: the one answered last if it was not handed over, otherwise a free
  // one (waiting while the worker holds them all).
  Result<std::span<char>> buffer();
  Result<void> file_begun(const std::filesystem::path& path);
  // Hands over the first `count` bytes of the buffer answered last by buffer().
  Result<void> file_bytes(std::size_t count);
  Result<void> file_done(const std::filesystem::path& path, std::uint64_t size);
  // Waits until the observer has seen everything handed over, ends the worker and answers the
  // observer's first failure. Nothing may be handed over afterwards.
  Result<void> finish();

 private:
  struct Event {
    enum class Kind { Begun, Bytes, Done };
    Kind kind;
    std::filesystem::path path;  // Begun, Done
    std::size_t buffer = 0;      // Bytes
    std::uint64_t count = 0;     // Bytes: bytes in the buffer; Done: the file's size
  };

  ObserverThread(ExtractionObserver& observer, std::size_t buffers, std::size_t buffer_size);
  Result<void> hand_over(Event event);
  // Shows the observer the oldest event; called with `lock` held and no one else consuming.
  void consume_one(std::unique_lock<std::mutex>& lock);
  void run();
  Result<void> deliver(const Event& event);

  ExtractionObserver& observer_;
  std::size_t buffer_size_;
  std::unique_ptr<char[]> storage_;
  std::optional<std::size_t> filling_;  // the extraction thread's own, not shared

  std::mutex mutex_;
  std::condition_variable handed_;  // an event was queued (or the worker must end)
  std::condition_variable freed_;   // a buffer came back (or the observer failed)
  std::deque<Event> events_;
  std::vector<std::size_t> free_;
  std::optional<CoreError> failure_;
  bool consuming_ = false;  // an event is being shown to the observer
  bool closing_ = false;

  std::thread worker_;  // last: started once everything above exists
};

}  // namespace qelmar
