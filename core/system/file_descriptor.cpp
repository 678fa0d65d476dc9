/*
 * Implements the owning descriptor over the POSIX calls. The named openers pass fixed flags to the
 * general open, and moving, releasing or closing leaves -1 behind, which keeps one descriptor from
 * being closed twice. Failures go through last_error, which must run straight after the failing
 * call, before something else changes errno.
 */
#include "core/system/file_descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace qelmar {
namespace {

CoreError last_error() { return CoreError::io(std::error_code(errno, std::generic_category())); }

}  // namespace

Result<FileDescriptor> FileDescriptor::open(const std::filesystem::path& path, int flags,
                                            mode_t mode) {
  int fd = -1;
  do {
    // Setting O_CLOEXEC in the open itself leaves no gap in which another thread's fork and exec
    // could inherit the descriptor.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_error());
  return FileDescriptor(fd);
}

Result<FileDescriptor> FileDescriptor::open_read(const std::filesystem::path& path) {
  return open(path, O_RDONLY);
}

Result<FileDescriptor> FileDescriptor::create_truncate(const std::filesystem::path& path) {
  return open(path, O_WRONLY | O_CREAT | O_TRUNC);
}

Result<FileDescriptor> FileDescriptor::open_append(const std::filesystem::path& path, bool create) {
  return open(path, O_WRONLY | O_APPEND | (create ? O_CREAT : 0));
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test, moving an object onto itself would close its descriptor and leave it empty.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() { reset(); }

int FileDescriptor::release() noexcept { return std::exchange(fd_, -1); }

void FileDescriptor::reset() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<std::size_t> FileDescriptor::read(char* buffer, std::size_t size) const {
  for (;;) {
    const ssize_t count = ::read(fd_, buffer, size);
    // A short count is passed on as it is, so a caller that needs a full buffer has to loop.
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return fail(last_error());
  }
}

Result<void> FileDescriptor::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd_, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    // If 4 of 10 bytes were taken, the next round writes the remaining 6. Empty input makes no
    // system call.
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

Result<void> FileDescriptor::seek(std::uint64_t offset) const {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(last_error());
  return {};
}

Result<void> FileDescriptor::sync() const {
  if (::fsync(fd_) != 0) return fail(last_error());
  return {};
}

Result<void> FileDescriptor::close() {
  // A descriptor interrupted while closing must not be closed again (Linux frees it at once).
  const int fd = release();
  // An object that owns nothing gives -1 here and succeeds, so a second close is harmless.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(last_error());
  return {};
}

Result<Pipe> make_pipe() {
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_error());
#else
  if (::pipe(fds) != 0) return fail(last_error());
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
  // The system puts the read end first, and Pipe's members follow that order.
  return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

}  // namespace qelmar
