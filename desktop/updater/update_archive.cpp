/*
 * Unpacks a gzip-compressed tar held in memory through libarchive: a reader decodes the entries
 * and a disk writer recreates them under the target folder. Each entry's name is first split into
 * checked relative parts, its link target is tested, and only then is its path rewritten below the
 * root and its data copied. The first failure ends the run and leaves earlier entries on disk.
 * After the writer is closed, the folder is listed and must hold a single entry, whose path is
 * returned.
 */
#include "desktop/updater/update_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace qelmar::desktop::updater {
namespace {

namespace fs = std::filesystem;

struct ReaderDeleter {
  void operator()(archive* reader) const noexcept { archive_read_free(reader); }
};
struct WriterDeleter {
  void operator()(archive* writer) const noexcept { archive_write_free(writer); }
};

std::string archive_text(archive* handle) {
  const char* text = archive_error_string(handle);
  return text != nullptr ? text : "unknown archive error";
}

// The entry's path as relative components: "./" prefixes and empty parts dropped. Fails for
// absolute paths and ".." components.
UpdateResult<std::vector<std::string>> relative_parts(const std::string_view whole) {
  std::string_view name = whole;
  if (name.starts_with('/')) {
    return update_error("the update archive holds an absolute path: " + std::string(name));
  }
  std::vector<std::string> parts;
  // Each pass cuts off one component: "./App//bin/" yields ".", "App", an empty part and "bin", of
  // which "App" and "bin" are kept.
  while (!name.empty()) {
    auto slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    // Refused wherever it stands, so even "App/../App/x", which would end up inside, fails.
    if (part == "..") {
      return update_error("the update archive holds a path that leaves its folder: " +
                          std::string(whole));
    }
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

fs::path join(const fs::path& root, const std::vector<std::string>& parts) {
  fs::path path = root;
  for (const auto& part : parts) path /= part;
  return path;
}

// True when a symbolic link at `entry` (relative parts) pointing to `target` stays inside the
// unpack folder.
bool link_stays_inside(const std::vector<std::string>& entry, std::string_view target) {
  // The check is made on the text alone by counting folders below the root. For the entry
  // App/lib/x the depth starts at 2: "../../y" goes 1, 0, 1 and passes, while "../../../y" meets
  // ".." at depth 0 and is refused. The count is tested at each step, so a target that leaves the
  // folder and comes back fails too.
  if (target.empty() || target.starts_with('/')) return false;
  // Needs at least one part, or the subtraction would wrap around; the caller skips entries
  // without parts before it gets here.
  std::size_t depth = entry.size() - 1;  // the link's own folder
  while (!target.empty()) {
    auto slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

UpdateResult<void> copy_data(archive* reader, archive* writer) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_EOF) return {};
    // libarchive's codes fall with severity: ARCHIVE_WARN is -20, ARCHIVE_FAILED -25 and
    // ARCHIVE_FATAL -30. This test therefore lets a warning pass and stops at a failure, as do the
    // like tests in unpack_update_archive.
    if (read < ARCHIVE_WARN) return update_error(archive_text(reader));
    // The block's own offset is handed on, so the gaps of a sparse file stay in place.
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      return update_error(archive_text(writer));
    }
  }
}

}  // namespace

UpdateResult<fs::path> unpack_update_archive(std::string_view bytes, const fs::path& into) {
  std::error_code ec;
  // Links in the folder's own path (a temporary folder under /var on macOS) must not trip the
  // check against extracting through links, which looks at the whole path.
  const fs::path root = fs::canonical(into, ec);
  if (ec) return update_error(ec.message());

  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return update_error("cannot allocate an archive reader");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  // libarchive reads straight from this memory without copying it, so the bytes must stay valid
  // until the reader is freed at return.
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return update_error("cannot read the update archive: " + archive_text(reader.get()));
  }

  while (true) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next < ARCHIVE_WARN) {
      return update_error("cannot read the update archive: " + archive_text(reader.get()));
    }
    const char* name = archive_entry_pathname(entry);
    auto parts = relative_parts(name != nullptr ? name : "");
    if (!parts) return update_error(parts.error());
    // An entry without a name ends here as well, so below this line the name is not null and there
    // is at least one part.
    if (parts->empty()) continue;  // the archive's own "./"

    const auto type = archive_entry_filetype(entry);
    // Tested before the type, because a hard link is not a file type of its own. Its target is
    // named from the archive's root, so it gets the same checks and the same rewriting as an
    // entry's path; a symbolic link's target counts from the link's folder and is written
    // unchanged.
    if (const char* hardlink = archive_entry_hardlink(entry); hardlink != nullptr) {
      auto target = relative_parts(hardlink);
      if (!target) return update_error(target.error());
      if (target->empty()) {
        return update_error("the update archive holds an invalid link: " + std::string(name));
      }
      archive_entry_set_hardlink(entry, join(root, *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(*parts, target)) {
        return update_error("the update archive holds a link that leaves its folder: " +
                            std::string(name));
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return update_error("the update archive holds an unsupported entry: " + std::string(name));
    }
    // Without the root in front, the writer would create the entry relative to the process's
    // working directory.
    archive_entry_set_pathname(entry, join(root, *parts).c_str());

    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      return update_error("cannot unpack the update archive: " + archive_text(writer.get()));
    }
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(reader.get(), writer.get()); !copied) {
        return update_error("cannot unpack the update archive: " + copied.error());
      }
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return update_error("cannot unpack the update archive: " + archive_text(writer.get()));
    }
  }
  // The writer puts off some folder permissions and times until it closes. Closing here, before
  // the deleter would do it, lets a failure in that step be reported.
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
    return update_error("cannot unpack the update archive: " + archive_text(writer.get()));
  }

  std::vector<fs::path> top;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    top.push_back(it->path());
  }
  if (ec) return update_error(ec.message());
  // The count covers whatever is in the folder, so a file that was there before the unpacking
  // would make this fail; an archive without entries gives 0.
  if (top.size() != 1) {
    return update_error("the update archive must hold exactly one top-level entry, found " +
                        std::to_string(top.size()));
  }
  return top.front();
}

}  // namespace qelmar::desktop::updater
