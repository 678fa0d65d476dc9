/*
 * Each object owns one POSIX descriptor, with -1 standing for none, so a descriptor is closed once
 * however often ownership moves. The openers share one helper, and a failing call turns errno into
 * an error at once, before another call can overwrite it. Opening, reading and writing are
 * repeated when a signal interrupts them; closing is not.
 */
#include "core/download/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace qelmar {
namespace {

CoreError last_error() { return CoreError::io(std::error_code(errno, std::generic_category())); }

Result<int> open_fd(const std::filesystem::path& path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_error());
  return fd;
}

}  // namespace

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test, assigning an object to itself would close its descriptor and then keep the
  // dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> File::open_read(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return fail(fd.error());
  return File(*fd);
}

Result<File> File::create_truncate(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return fail(fd.error());
  return File(*fd);
}

Result<File> File::open_append(const std::filesystem::path& path, bool create) {
  auto fd = open_fd(path, O_WRONLY | O_APPEND | (create ? O_CREAT : 0));
  if (!fd) return fail(fd.error());
  return File(*fd);
}

Result<std::size_t> File::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t count = ::read(fd_, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return fail(last_error());
  }
}

Result<void> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = ::write(fd_, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    // The system may take fewer bytes than offered, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

Result<void> File::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(last_error());
  return {};
}

Result<void> File::close() {
  // The descriptor is given up before closing, so the destructor cannot close the same number
  // again after a failure.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(last_error());
  return {};
}

}  // namespace qelmar
