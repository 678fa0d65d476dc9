#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/system/file_system_ops.hpp"

namespace qelmar {

// fsync on Apple hands the data to the drive but leaves it in the drive's cache; F_FULLFSYNC
// empties that cache too. Volumes that refuse it (some network and external ones) get fsync.
std::error_code flush_descriptor(int fd, bool /*data_only*/) noexcept {
  for (;;) {
    if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != ENOTSUP && errno != EINVAL && errno != ENOTTY) break;
    if (::fsync(fd) == 0) return {};
    if (errno != EINTR) break;
  }
  return {errno, std::generic_category()};
}

Result<void> flush_file_batch(const std::vector<std::filesystem::path>& files) {
  // fsync hands each file's data to the drive; the one F_FULLFSYNC at the end empties the
  // drive's cache of all of it.
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto opened = FileDescriptor::open(files[i], O_RDONLY);
    if (!opened) return fail(flush_failed(files[i], opened.error().code()));
    int rc = 0;
    do {
      rc = ::fsync(opened->get());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail(flush_failed(files[i], {errno, std::generic_category()}));
    if (i + 1 == files.size()) {
      if (const std::error_code ec = flush_descriptor(opened->get(), true))
        return fail(flush_failed(files[i], ec));
    }
  }
  return {};
}

}  // namespace qelmar
