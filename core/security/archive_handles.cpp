/*
 * Frees libarchive handles by forwarding each deleter to its matching libarchive call, and reads a
 * handle's error text.
 */
#include "core/security/archive_handles.hpp"

#include <archive.h>
#include <archive_entry.h>

namespace qelmar {

void ArchiveReaderDeleter::operator()(archive* reader) const noexcept { archive_read_free(reader); }

void ArchiveWriterDeleter::operator()(archive* writer) const noexcept {
  archive_write_free(writer);
}

void ArchiveEntryDeleter::operator()(archive_entry* entry) const noexcept {
  archive_entry_free(entry);
}

std::string archive_error_text(archive* handle) {
  const char* text = archive_error_string(handle);
  // The error text may be null, and a std::string must not be built from null.
  return text != nullptr ? text : "unknown archive error";
}

}  // namespace qelmar
