#include "core/update/update_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "core/security/archive_handles.hpp"
#include "core/security/safe_join.hpp"
#include "core/update/unpacked_tree.hpp"
#include "core/update/utf8_names.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

tl::unexpected<CoreError> refuse(std::string detail) {
  return fail(CoreError::security_violation(std::move(detail)));
}

tl::unexpected<CoreError> cannot_read(archive* reader) {
  return fail(
      CoreError::install_failed("cannot read the update archive: " + archive_error_text(reader)));
}

tl::unexpected<CoreError> unpack_failure(const std::string& why) {
  return fail(CoreError::install_failed("cannot unpack the update archive: " + why));
}

Result<ArchiveReader> open_reader(std::string_view bytes) {
  ArchiveReader reader(archive_read_new());
  if (!reader) return fail(CoreError::install_failed("cannot allocate an archive reader"));
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return cannot_read(reader.get());
  }
  return reader;
}

// The next header, nothing at the end of the archive.
Result<archive_entry*> next_header(archive* reader) {
  archive_entry* entry = nullptr;
  const int next = archive_read_next_header(reader, &entry);
  if (next == ARCHIVE_EOF) return nullptr;
  if (next != ARCHIVE_OK) return cannot_read(reader);
  return entry;
}

// Counts entries and file bytes against the limits.
class Budget {
 public:
  explicit Budget(const UpdateUnpackLimits& limits) : limits_(limits) {}

  Result<void> take(archive_entry* entry) {
    if (++survey_.entries > limits_.max_entries) {
      return refuse("the update archive holds more than " + std::to_string(limits_.max_entries) +
                    " entries");
    }
    const la_int64_t size = archive_entry_size(entry);
    if (size > 0) {
      const auto bytes = static_cast<std::uint64_t>(size);
      if (bytes > limits_.max_total_bytes - survey_.total_bytes) {
        return refuse("the update archive unpacks to more than " +
                      std::to_string(limits_.max_total_bytes) + " bytes");
      }
      survey_.total_bytes += bytes;
    }
    return {};
  }
  const ArchiveSurvey& survey() const { return survey_; }

 private:
  UpdateUnpackLimits limits_;
  ArchiveSurvey survey_;
};

// The entry's path as relative components ("./" prefixes and empty parts dropped), judged by
// safe_join's rules.
Result<EntryPath> relative_parts(const std::string_view name) {
  switch (entry_name_fault(name)) {
    case EntryNameFault::Absolute:
      return refuse("the update archive holds an absolute path: " + std::string(name));
    case EntryNameFault::Ambiguous:
      return refuse("the update archive holds an ambiguous path: " + std::string(name));
    case EntryNameFault::Traversal:
      return refuse("the update archive holds a path that leaves its folder: " + std::string(name));
    case EntryNameFault::None:
      break;
  }
  return entry_name_parts(name);
}

fs::path join(const fs::path& root, const EntryPath& parts) {
  fs::path path = root;
  for (const auto& part : parts) path /= part;
  return path;
}

// Fails with the text of the handle that failed.
tl::expected<void, std::string> copy_data(archive* reader, archive* writer) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_EOF) return {};
    if (read != ARCHIVE_OK) return tl::unexpected(archive_error_text(reader));
    // A failed write (a full disk among them) is only a warning to libarchive, which goes on
    // with a padded file; here it ends the unpack.
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
      return tl::unexpected(archive_error_text(writer));
    }
  }
}

}  // namespace

Result<ArchiveSurvey> survey_update_archive(std::string_view bytes,
                                            const UpdateUnpackLimits& limits) {
  // Names in pax headers are UTF-8; libarchive converts them to the thread's character set.
  const Utf8NameScope utf8_names;
  auto reader = open_reader(bytes);
  QELMAR_CHECK(reader);
  Budget budget(limits);
  while (true) {
    auto entry = next_header(reader->get());
    QELMAR_CHECK(entry);
    if (*entry == nullptr) break;
    QELMAR_CHECK(budget.take(*entry));
    if (archive_read_data_skip(reader->get()) != ARCHIVE_OK) return cannot_read(reader->get());
  }
  return budget.survey();
}

Result<fs::path> unpack_update_archive(std::string_view bytes, const fs::path& into,
                                       const UpdateUnpackLimits& limits) {
  std::error_code ec;
  // Links in the folder's own path (a temporary folder under /var on macOS) must not trip the
  // check against extracting through links, which looks at the whole path.
  const fs::path root = fs::canonical(into, ec);
  if (ec) return fail(CoreError::io(ec));

  // Names in pax headers are UTF-8 and libarchive converts them to the thread's character set,
  // which fails for any name outside ASCII in the "C" locale that a program starts in; the names
  // then go to the disk as the same UTF-8 bytes.
  const Utf8NameScope utf8_names;
  auto reader = open_reader(bytes);
  QELMAR_CHECK(reader);
  ArchiveWriter writer(archive_write_disk_new());
  if (!writer) return fail(CoreError::install_failed("cannot allocate an archive writer"));
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  Budget budget(limits);
  UnpackedTree tree(volume_name_case(root.string()));
  // Each file's size as its header gives it, compared with the disk after the last entry.
  std::map<std::string, std::pair<fs::path, la_int64_t>> sizes;
  while (true) {
    auto next = next_header(reader->get());
    QELMAR_CHECK(next);
    archive_entry* entry = *next;
    if (entry == nullptr) break;
    QELMAR_CHECK(budget.take(entry));

    const char* name_text = archive_entry_pathname(entry);
    const std::string name = name_text != nullptr ? name_text : "";
    auto parts = relative_parts(name);
    QELMAR_CHECK(parts);
    if (parts->empty()) continue;  // the archive's own "./"

    const auto type = archive_entry_filetype(entry);
    const la_int64_t size = archive_entry_size(entry);
    if (const char* hardlink = archive_entry_hardlink(entry); hardlink != nullptr) {
      auto target = relative_parts(hardlink);
      QELMAR_CHECK(target);
      if (!tree.is_plain_file(*target)) {
        return refuse("the update archive holds an invalid link: " + name);
      }
      QELMAR_CHECK(tree.add(*parts, UnpackedTree::Kind::File));
      // Data carried by a hard link entry replaces the content of the file it names.
      if (size > 0) sizes[entry_path_text(*target)] = {join(root, *target), size};
      archive_entry_set_hardlink(entry, join(root, *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target_text = archive_entry_symlink(entry);
      const std::string target = target_text != nullptr ? target_text : "";
      if (!tree.link_stays_inside(*parts, target)) {
        return refuse("the update archive holds a link that leaves its folder: " + name);
      }
      QELMAR_CHECK(tree.add(*parts, UnpackedTree::Kind::Link, target));
    } else if (type == AE_IFREG || type == AE_IFDIR) {
      const auto kind = type == AE_IFREG ? UnpackedTree::Kind::File : UnpackedTree::Kind::Folder;
      QELMAR_CHECK(tree.add(*parts, kind));
      if (type == AE_IFREG)
        sizes[entry_path_text(*parts)] = {join(root, *parts), size > 0 ? size : 0};
    } else {
      return refuse("the update archive holds an unsupported entry: " + name);
    }
    archive_entry_set_pathname(entry, join(root, *parts).c_str());
    archive_entry_set_perm(
        entry, archive_entry_perm(entry) & static_cast<mode_t>(~(S_ISUID | S_ISGID | S_IWOTH)));

    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return unpack_failure(archive_error_text(writer.get()));
    }
    if (size > 0) {
      if (auto copied = copy_data(reader->get(), writer.get()); !copied) {
        return unpack_failure(copied.error());
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return unpack_failure(archive_error_text(writer.get()));
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return unpack_failure(archive_error_text(writer.get()));
  }
  if (auto escaping = tree.first_escaping_link()) {
    return refuse("the update archive holds a link that leaves its folder: " + *escaping);
  }
  for (const auto& [name, expected] : sizes) {
    struct stat status {};
    if (::lstat(expected.first.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size != expected.second) {
      return unpack_failure(name + " is incomplete on disk");
    }
  }

  std::vector<fs::path> top;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    top.push_back(it->path());
  }
  if (ec) return fail(CoreError::io(ec));
  if (top.size() != 1) {
    return refuse("the update archive must hold exactly one top-level entry, found " +
                  std::to_string(top.size()));
  }
  return top.front();
}

}  // namespace qelmar
