#pragma once
// The one owner of a POSIX file descriptor: move-only, closed when it goes out of scope, with the
// reads and writes that retry after a signal (and, for writes, after a short write) in one place.
// Every failure is CoreError::io with the system's error.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error/error.hpp"

namespace qelmar {

class FileDescriptor {
 public:
  // `flags` as for open(2); O_CLOEXEC is always added, and the call is repeated after a signal.
  static Result<FileDescriptor> open(const std::filesystem::path& path, int flags,
                                     mode_t mode = 0666);
  static Result<FileDescriptor> open_read(const std::filesystem::path& path);
  // Create if missing (0666 before umask) and truncate.
  static Result<FileDescriptor> create_truncate(const std::filesystem::path& path);
  // Append; create if missing when `create` is set.
  static Result<FileDescriptor> open_append(const std::filesystem::path& path, bool create);

  FileDescriptor() noexcept = default;
  // Takes ownership of `fd` (a negative value owns nothing).
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }
  // Gives the descriptor up without closing it.
  int release() noexcept;
  // Closes now, ignoring a failure (for descriptors whose close says nothing, like pipe ends).
  void reset() noexcept;

  // Bytes read, 0 at end of file.
  Result<std::size_t> read(char* buffer, std::size_t size) const;
  // Writes every byte, continuing after short writes and signals.
  Result<void> write_all(std::string_view bytes) const;
  Result<void> seek(std::uint64_t offset) const;
  Result<void> sync() const;
  // Closes now, reporting a failure that the destructor would swallow.
  Result<void> close();

 private:
  int fd_ = -1;
};

// Both ends of a pipe, each closed on exec.
struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;
};

Result<Pipe> make_pipe();

}  // namespace qelmar
