#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/install/fs_steps.hpp"
#include "core/install/installer.hpp"
#include "core/system/clock.hpp"
#include "core/system/file_descriptor.hpp"

namespace qelmar {

namespace fs = std::filesystem;

Result<void> Installer::ensure_target_writable(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(map_io_error(ec, folder));

  const fs::path probe = folder / (".varnel-write-check-" + stamp_text(unique_stamp()));
  auto created = FileDescriptor::open(probe, O_WRONLY | O_CREAT | O_EXCL);
  if (!created) return fail(map_io_error(created.error().code(), folder));
  created->reset();
  if (::unlink(probe.c_str()) != 0)
    return fail(map_io_error({errno, std::generic_category()}, folder));
  return {};
}

}  // namespace qelmar
