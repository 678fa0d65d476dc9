/*
 * Makes a folder refuse new entries through the file system's immutable attribute, or through
 * permission bits where that fails for an ordinary user. The constructor records in mode_ which of
 * the two worked, and release() undoes just that one.
 */
#include "tests/support/read_only_dir.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qelmar::test {

namespace {

bool set_immutable(const std::filesystem::path& path, bool on, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = std::generic_category().message(errno);
    return false;
  }
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // errno is read before close(), which may overwrite it.
  if (!ok) error = std::generic_category().message(errno);
  ::close(fd);
  return ok;
}

}  // namespace

ReadOnlyDir::ReadOnlyDir(std::filesystem::path path) : path_(std::move(path)) {
  std::string error;
  // Root never gets the chmod fallback, as permission bits do not bind it; mode_ then stays None.
  if (set_immutable(path_, true, error)) {
    mode_ = Mode::Immutable;
  } else if (::geteuid() != 0 && ::chmod(path_.c_str(), 0555) == 0) {
    mode_ = Mode::Permissions;
  } else {
    why_not_ = "cannot make " + path_.string() +
               " read-only for root: the immutable attribute failed (" + error + ")";
  }
}

void ReadOnlyDir::release() {
  std::string ignored;
  if (mode_ == Mode::Immutable) set_immutable(path_, false, ignored);
  if (mode_ == Mode::Permissions) ::chmod(path_.c_str(), 0755);
  // With None set, the destructor does nothing after an explicit release().
  mode_ = Mode::None;
}

ReadOnlyDir::~ReadOnlyDir() { release(); }

}  // namespace qelmar::test
