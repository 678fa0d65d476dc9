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

}  // namespace qelmar
