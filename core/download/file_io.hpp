#pragma once
// A move-only POSIX file descriptor with the few operations the downloader needs; every
// failure is CoreError::io with the system's error.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error/error.hpp"

namespace qelmar {

// Transfer and hashing move data in blocks of this size.
inline constexpr std::size_t kBlockSize = 64 * 1024;

class File {
 public:
  static Result<File> open_read(const std::filesystem::path& path);
  // Create if missing (0666 before umask) and truncate.
  static Result<File> create_truncate(const std::filesystem::path& path);
  // Append; create if missing when `create` is set.
  static Result<File> open_append(const std::filesystem::path& path, bool create);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Bytes read, 0 at end of file.
  Result<std::size_t> read(char* buffer, std::size_t size);
  Result<void> write_all(std::string_view bytes);
  Result<void> seek(std::uint64_t offset);
  // Closes now, reporting a failure that the destructor would swallow.
  Result<void> close();

 private:
  explicit File(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace qelmar
