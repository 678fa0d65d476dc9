#pragma once
// Owning handles of libarchive's readers, writers and entries, so that every path out of a
// function that uses one frees it, and the text of a handle's last error.

#include <memory>
#include <string>

struct archive;
struct archive_entry;

namespace qelmar {

struct ArchiveReaderDeleter {
  void operator()(archive* reader) const noexcept;
};
struct ArchiveWriterDeleter {
  void operator()(archive* writer) const noexcept;
};
struct ArchiveEntryDeleter {
  void operator()(archive_entry* entry) const noexcept;
};

// From archive_read_new (freed with archive_read_free).
using ArchiveReader = std::unique_ptr<archive, ArchiveReaderDeleter>;
// From archive_write_new or archive_write_disk_new (freed with archive_write_free).
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriterDeleter>;
// From archive_entry_new (freed with archive_entry_free).
using ArchiveEntry = std::unique_ptr<archive_entry, ArchiveEntryDeleter>;

// The handle's last error text, or "unknown archive error" when it has none.
std::string archive_error_text(archive* handle);

}  // namespace qelmar
