#include "core/security/zip_extract.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "core/error/stop.hpp"
#include "core/security/safe_join.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBufferSize = 64 * 1024;
constexpr zip_uint32_t kFileTypeMask = 0xF000;
constexpr zip_uint32_t kSymbolicLink = 0xA000;

struct ArchiveDeleter {
  // Read-only: discard, never write back.
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDeleter>;

struct EntryDeleter {
  void operator()(zip_file_t* entry) const noexcept { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryDeleter>;

// Closes a descriptor that no one else owns yet.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  Result<void> close() {
    const int fd = release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(errno_error());
    return {};
  }
  static CoreError errno_error() {
    return CoreError::io(std::error_code(errno, std::generic_category()));
  }

 private:
  int fd_ = -1;
};

CoreError archive_error(zip_t* archive) { return CoreError::zip(zip_strerror(archive)); }

// A decompression or checksum failure while reading an entry, in the reader's words.
CoreError read_error(zip_file_t* entry) {
  return CoreError::io(std::make_error_code(std::errc::io_error), zip_file_strerror(entry));
}

bool ends_with_separator(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

bool is_symbolic_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  if (system != ZIP_OPSYS_UNIX) return false;  // no Unix mode bits stored
  return ((attributes >> 16) & kFileTypeMask) == kSymbolicLink;
}

Result<void> write_entry(zip_file_t* entry, const fs::path& target, std::vector<char>& buffer,
                         const std::stop_token& stop) {
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return fail(Fd::errno_error());
  for (;;) {
    if (auto go_on = stop_point(stop, "extraction"); !go_on) return go_on;
    const zip_int64_t count = zip_fread(entry, buffer.data(), buffer.size());
    if (count < 0) return fail(read_error(entry));
    if (count == 0) break;
    const char* data = buffer.data();
    size_t left = static_cast<size_t>(count);
    while (left > 0) {
      const ssize_t written = ::write(out.get(), data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        return fail(Fd::errno_error());
      }
      data += written;
      left -= static_cast<size_t>(written);
    }
  }
  return out.close();
}

}  // namespace

Result<std::vector<fs::path>> extract_zip_safely_with_separator(const fs::path& archive_path,
                                                                const fs::path& destination,
                                                                bool convert_backslashes,
                                                                std::stop_token stop) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(CoreError::io(ec));

  Fd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(Fd::errno_error());
  int code = 0;
  Archive archive(zip_fdopen(fd.get(), ZIP_RDONLY, &code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    CoreError failure = CoreError::zip(zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(std::move(failure));
  }
  fd.release();  // the archive owns the descriptor now

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return fail(archive_error(archive.get()));
  std::vector<fs::path> written;
  std::vector<char> buffer(kBufferSize);
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    if (auto go_on = stop_point(stop, "extraction"); !go_on) return fail(go_on.error());
    Entry entry(zip_fopen_index(archive.get(), index, 0));
    if (!entry) return fail(archive_error(archive.get()));
    const char* stored = zip_get_name(archive.get(), index, 0);
    if (stored == nullptr) return fail(archive_error(archive.get()));
    std::string name(stored);
    if (convert_backslashes) std::replace(name.begin(), name.end(), '\\', '/');

    auto target = safe_join(destination, name);
    if (!target) return fail(target.error());

    if (ends_with_separator(stored)) {
      fs::create_directories(*target, ec);
      if (ec) return fail(CoreError::io(ec));
      continue;
    }
    if (is_symbolic_link(archive.get(), index)) {
      return fail(CoreError::security_violation("symbolic links are not allowed: " + name));
    }
    fs::create_directories(target->parent_path(), ec);
    if (ec) return fail(CoreError::io(ec));
    if (auto done = write_entry(entry.get(), *target, buffer, stop); !done)
      return fail(done.error());
    written.push_back(std::move(*target));
  }
  return written;
}

}  // namespace qelmar
