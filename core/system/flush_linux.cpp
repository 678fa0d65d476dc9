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

}  // namespace qelmar
