#include "core/security/zip_extract.hpp"

#include <fcntl.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/error/stop.hpp"
#include "core/security/disk_space.hpp"
#include "core/security/observer_thread.hpp"
#include "core/security/safe_join.hpp"
#include "core/security/zip_entry_stream.hpp"
#include "core/security/zip_layout.hpp"
#include "core/system/file_descriptor.hpp"
#include "core/system/file_system_ops.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBufferSize = 64 * 1024;
// With an observer: the blocks its thread may hold while the extraction fills the next one.
constexpr size_t kObservedBuffers = 8;
constexpr zip_uint32_t kFileTypeMask = 0xF000;
constexpr zip_uint32_t kSymbolicLink = 0xA000;

struct ArchiveDeleter {
  // Read-only: discard, never write back.
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDeleter>;

CoreError archive_error(zip_t* archive) { return CoreError::zip(zip_strerror(archive)); }

CoreError damaged(std::string_view what) {
  return CoreError::zip("damaged package: " + std::string(what));
}

// A failure of the operating system while writing `name` at `path`.
CoreError write_error(std::string_view action, std::string_view name, const fs::path& path,
                      std::error_code code) {
  return CoreError::io(code, std::string(action) + " for archive entry '" + std::string(name) +
                                 "' at " + path.string() + ": " + code.message());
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

// Copies one entry, refusing to write more than the directory declared for it (the reader
// checks the size only once the whole entry has been read). With an observer each block is
// filled in one of the observer thread's buffers and handed over once written.
Result<void> write_entry(ZipEntryStream& entry, std::string_view name, std::uint64_t declared,
                         const fs::path& target, std::span<char> own_buffer,
                         const std::stop_token& stop, ObserverThread* observer) {
  auto out = file_system().create_file(target);
  if (!out) return fail(write_error("cannot create the file", name, target, out.error().code()));
  if (observer != nullptr) QELMAR_CHECK(observer->file_begun(target));
  std::uint64_t total = 0;
  for (;;) {
    QELMAR_CHECK(stop_point(stop, "extraction"));
    std::span<char> buffer = own_buffer;
    if (observer != nullptr) QELMAR_TRY(buffer, observer->buffer());
    QELMAR_LET(count, entry.read(buffer));
    if (count == 0) break;
    total += count;
    if (total > declared) {
      return fail(CoreError::security_violation("archive entry grows past its declared size of " +
                                                std::to_string(declared) +
                                                " bytes: " + std::string(name)));
    }
    if (auto put = file_system().write(*out, target, {buffer.data(), count}); !put)
      return fail(write_error("cannot write the file", name, target, put.error().code()));
    if (observer != nullptr) QELMAR_CHECK(observer->file_bytes(count));
  }
  if (auto closed = out->close(); !closed)
    return fail(write_error("cannot write the file", name, target, closed.error().code()));
  if (observer != nullptr) return observer->file_done(target, total);
  return {};
}

// What the reader makes of each entry must be what the directory says, so that the layout
// checks speak of the entries that are extracted. Answers the declared sizes and the number of
// files (directory entries excluded).
struct Declared {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

Result<Declared> match_layout(zip_t* archive, const ZipLayout& layout) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return fail(archive_error(archive));
  if (static_cast<std::uint64_t>(count) != layout.entries.size())
    return fail(damaged("the central directory holds " + std::to_string(layout.entries.size()) +
                        " entries, the reader sees " + std::to_string(count)));
  Declared declared;
  for (std::size_t index = 0; index < layout.entries.size(); ++index) {
    const ZipEntryLayout& expected = layout.entries[index];
    zip_stat_t stat;
    zip_stat_init(&stat);
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (raw == nullptr || zip_stat_index(archive, index, 0, &stat) != 0)
      return fail(archive_error(archive));
    const zip_uint64_t wanted = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
    if (expected.name != raw || (stat.valid & wanted) != wanted || stat.size != expected.size ||
        stat.comp_size != expected.compressed_size || stat.crc != expected.crc)
      return fail(damaged("the central directory and the reader disagree about archive entry '" +
                          expected.name + "'"));
    if (ends_with_separator(expected.name)) continue;
    declared.bytes =
        declared.bytes > UINT64_MAX - stat.size ? UINT64_MAX : declared.bytes + stat.size;
    ++declared.files;
  }
  return declared;
}

}  // namespace

Result<std::vector<fs::path>> extract_zip_safely_with_separator(
    const fs::path& archive_path, const fs::path& destination, bool convert_backslashes,
    const std::vector<fs::path>& filled_afterwards, std::stop_token stop,
    ExtractionObserver* observer) {
  std::error_code ec = file_system().create_folders(destination);
  if (ec) {
    return fail(CoreError::io(
        ec, "cannot create the extraction folder " + destination.string() + ": " + ec.message()));
  }

  auto fd = FileDescriptor::open_read(archive_path);
  if (!fd) {
    const std::error_code code = fd.error().code();
    return fail(CoreError::io(
        code, "cannot open the package " + archive_path.string() + ": " + code.message()));
  }
  // The reader takes a descriptor of its own; this one stays for the layout checks.
  FileDescriptor reader_fd(::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0));
  if (!reader_fd) return fail(CoreError::io(std::error_code(errno, std::generic_category())));
  int code = 0;
  Archive archive(zip_fdopen(reader_fd.get(), ZIP_RDONLY, &code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    CoreError failure = damaged(zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(std::move(failure));
  }
  reader_fd.release();  // the archive owns the descriptor now

  QELMAR_LET(layout, read_zip_layout(fd->get()));
  QELMAR_LET(declared, match_layout(archive.get(), layout));
  QELMAR_CHECK(check_entries_apart(fd->get(), layout));
  std::vector<fs::path> volumes{destination};
  volumes.insert(volumes.end(), filled_afterwards.begin(), filled_afterwards.end());
  QELMAR_CHECK(ensure_free_space(volumes, room_needed(declared.bytes, declared.files)));

  // The observer runs on a thread of its own and reads the blocks in its buffers; without one
  // the extraction fills a buffer of its own.
  std::unique_ptr<ObserverThread> watcher;
  std::vector<char> own_buffer;
  if (observer != nullptr) {
    QELMAR_TRY(watcher, ObserverThread::start(*observer, kObservedBuffers, kBufferSize));
  } else {
    own_buffer.resize(kBufferSize);
  }

  std::vector<fs::path> written;
  for (zip_uint64_t index = 0; index < layout.entries.size(); ++index) {
    QELMAR_CHECK(stop_point(stop, "extraction"));
    const char* stored = zip_get_name(archive.get(), index, 0);
    if (stored == nullptr) return fail(archive_error(archive.get()));
    std::string name(stored);
    if (convert_backslashes) std::replace(name.begin(), name.end(), '\\', '/');
    QELMAR_LET(entry,
               ZipEntryStream::open(archive.get(), fd->get(), index, layout.entries[index], name));

    QELMAR_LET(target, safe_join(destination, name));

    if (ends_with_separator(stored)) {
      ec = file_system().create_folders(target);
      if (ec) return fail(write_error("cannot create the folder", name, target, ec));
      continue;
    }
    if (is_symbolic_link(archive.get(), index)) {
      return fail(CoreError::security_violation("symbolic links are not allowed: " + name));
    }
    ec = file_system().create_folders(target.parent_path());
    if (ec) return fail(write_error("cannot create the folder", name, target.parent_path(), ec));
    QELMAR_CHECK(write_entry(entry, name, layout.entries[index].size, target, own_buffer, stop,
                             watcher.get()));
    written.push_back(std::move(target));
  }
  if (watcher) QELMAR_CHECK(watcher->finish());
  return written;
}

}  // namespace qelmar
