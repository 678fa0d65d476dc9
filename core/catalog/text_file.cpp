#include "core/catalog/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/catalog/document_limit.hpp"
#include "core/model/unicode.hpp"

namespace qelmar {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Owns one file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Closes now so that a failing close is seen; the destructor then has nothing left to do.
  Result<void> close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(CoreError::io(last_error()));
    return {};
  }

 private:
  int fd_;
};

}  // namespace

Result<std::string> read_utf8_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Non-blocking, so that opening a FIFO without a writer returns at once; the type is checked
  // on the open descriptor before anything is read.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return fail(CoreError::io(last_error()));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(CoreError::io(last_error()));
  if (!S_ISREG(info.st_mode)) {
    return fail(CoreError::io(std::make_error_code(std::errc::invalid_argument),
                              "not a regular file: " + path.string()));
  }
  const auto too_large = [&] {
    return CoreError::io(std::make_error_code(std::errc::file_too_large),
                         document_too_large(path.string()));
  };
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return fail(too_large());
  std::string text;
  std::array<char, 65536> block{};
  for (;;) {
    const ssize_t got = ::read(file.get(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io(last_error()));
    }
    if (got == 0) break;
    // The file may have grown since it was measured.
    if (text.size() + static_cast<std::uint64_t>(got) > max_bytes) return fail(too_large());
    text.append(block.data(), static_cast<std::size_t>(got));
  }
  if (!unicode::is_valid_utf8(text)) {
    return fail(CoreError::io(std::make_error_code(std::errc::illegal_byte_sequence),
                              "stream did not contain valid UTF-8"));
  }
  return text;
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.valid()) return fail(CoreError::io(last_error()));
  while (!bytes.empty()) {
    const ssize_t put = ::write(file.get(), bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io(last_error()));
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  if (::fsync(file.get()) != 0) return fail(CoreError::io(last_error()));
  return file.close();
}

}  // namespace qelmar
