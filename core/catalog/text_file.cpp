#include "core/catalog/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/catalog/document_limit.hpp"
#include "core/model/unicode.hpp"
#include "core/system/file_descriptor.hpp"

namespace qelmar {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Feeds a prehash on a thread of its own with the bytes of a buffer as the reader publishes
// them, so that on a large document the hash runs beside the read instead of after it. The
// destructor waits until every published byte is hashed; the buffer must not move meanwhile.
class HashBeside {
 public:
  // Nothing when no thread can be started: the caller hashes as it reads.
  static std::unique_ptr<HashBeside> start(const char* data, MinisignHasher& hasher) {
    auto beside = std::unique_ptr<HashBeside>(new HashBeside(data, hasher));
    try {
      beside->thread_ = std::thread([raw = beside.get()] { raw->run(); });
    } catch (const std::system_error&) {
      return nullptr;
    }
    return beside;
  }
  HashBeside(const HashBeside&) = delete;
  HashBeside& operator=(const HashBeside&) = delete;
  ~HashBeside() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }

  // Bytes [0, end) of the buffer are final.
  void publish(std::size_t end) {
    {
      std::lock_guard lock(mutex_);
      published_ = end;
    }
    changed_.notify_one();
  }

 private:
  HashBeside(const char* data, MinisignHasher& hasher) : data_(data), hasher_(hasher) {}

  void run() {
    std::size_t hashed = 0;
    for (;;) {
      std::size_t ready = 0;
      bool closed = false;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return published_ > hashed || closed_; });
        ready = published_;
        closed = closed_;
      }
      if (ready > hashed) {
        hasher_.update(std::string_view(data_ + hashed, ready - hashed));
        hashed = ready;
      } else if (closed) {
        return;
      }
    }
  }

  const char* data_;
  MinisignHasher& hasher_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t published_ = 0;
  bool closed_ = false;
  std::thread thread_;
};

// Below this size a thread costs more than the hash it would take off the read.
constexpr std::size_t kHashBesideFrom = 1 << 20;
constexpr std::size_t kBlockBytes = 1 << 18;

Result<std::string> read_blocks(const std::filesystem::path& path, std::uint64_t max_bytes,
                                MinisignHasher* prehash) {
  // Non-blocking, so that opening a FIFO without a writer returns at once; the type is checked
  // on the open descriptor before anything is read.
  auto file = FileDescriptor::open(path, O_RDONLY | O_NONBLOCK);
  if (!file) return fail(file.error());
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return fail(CoreError::io(last_error()));
  if (!S_ISREG(info.st_mode)) {
    return fail(CoreError::io(std::make_error_code(std::errc::invalid_argument),
                              "not a regular file: " + path.string()));
  }
  const auto too_large = [&] {
    return CoreError::io(std::make_error_code(std::errc::file_too_large),
                         document_too_large(path.string()));
  };
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return fail(too_large());

  // The measured size is read straight into the text; on a large document the prehash follows
  // the read on a second thread.
  const auto measured = static_cast<std::size_t>(info.st_size);
  std::string text(measured, '\0');
  std::size_t filled = 0;
  std::unique_ptr<HashBeside> beside;
  if (prehash != nullptr && measured >= kHashBesideFrom)
    beside = HashBeside::start(text.data(), *prehash);
  while (filled < measured) {
    auto got = file->read(text.data() + filled, std::min(kBlockBytes, measured - filled));
    if (!got) return fail(got.error());
    if (*got == 0) break;  // the file shrank since it was measured
    if (prehash != nullptr && !beside)
      prehash->update(std::string_view(text.data() + filled, *got));
    filled += *got;
    if (beside) beside->publish(filled);
  }
  text.resize(filled);  // shrinking keeps the buffer the hash reads

  // The file may have grown since it was measured: the rest is appended (the buffer may move,
  // so the hash of what came first ends before) and hashed as it comes.
  std::array<char, 65536> block{};
  for (;;) {
    auto got = file->read(block.data(), block.size());
    if (!got) return fail(got.error());
    if (*got == 0) break;
    if (text.size() + *got > max_bytes) return fail(too_large());
    beside.reset();
    text.append(block.data(), *got);
    if (prehash != nullptr) prehash->update(std::string_view(block.data(), *got));
  }
  // The check of the text runs while the hash may still be catching up.
  const bool valid = unicode::is_valid_utf8(text);
  beside.reset();
  if (!valid) {
    return fail(CoreError::io(std::make_error_code(std::errc::illegal_byte_sequence),
                              "stream did not contain valid UTF-8"));
  }
  return text;
}

}  // namespace

Result<std::string> read_utf8_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  return read_blocks(path, max_bytes, nullptr);
}

Result<std::string> read_utf8_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                   MinisignHasher& prehash) {
  return read_blocks(path, max_bytes, &prehash);
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  auto file = FileDescriptor::create_truncate(path);
  if (!file) return fail(file.error());
  if (auto written = file->write_all(bytes); !written) return written;
  if (auto synced = file->sync(); !synced) return synced;
  return file->close();
}

}  // namespace qelmar
