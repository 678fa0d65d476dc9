/*
 * Flushes data on Linux, file by file or for a whole volume, repeating a flush call that a signal
 * interrupts.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/system/file_system_ops.hpp"

namespace qelmar {

std::error_code flush_descriptor(int fd, bool data_only) noexcept {
  for (;;) {
    if ((data_only ? ::fdatasync(fd) : ::fsync(fd)) == 0) return {};
    if (errno != EINTR) return {errno, std::generic_category()};
  }
}

Result<void> flush_file_batch(const std::vector<std::filesystem::path>& files) {
  // Below this many files, flushing each costs less than writing back the whole volume.
  constexpr std::size_t kWholeVolume = 64;
  // 63 files are flushed singly, 64 go to syncfs. An empty list ends here too, so files.front()
  // below has an element.
  if (files.size() < kWholeVolume) {
    RealFileSystem real;
    for (const auto& file : files) QELMAR_CHECK(real.flush_file(file));
    return {};
  }
  // syncfs accepts a descriptor of any file on the volume, so the first file stands for all.
  auto opened = FileDescriptor::open(files.front(), O_RDONLY);
  if (!opened) return fail(flush_failed(files.front(), opened.error().code()));
  for (;;) {
    if (::syncfs(opened->get()) == 0) return {};
    if (errno != EINTR) break;
  }
  return fail(flush_failed(files.front().parent_path(), {errno, std::generic_category()}));
}

}  // namespace qelmar
