/*
 * Locates the central directory of a ZIP file and works out which bytes each entry occupies.
 * read_zip_layout scans the file's tail for end records, has directory_of judge each candidate,
 * and parses the one accepted directory into entries. check_entries_apart must run on that same
 * layout afterwards, because it starts from the header offsets found there and fills in
 * data_offset. Everything is read through read_at, so the descriptor's file offset never moves.
 */
#include "core/security/zip_layout.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

namespace qelmar {
namespace {

// Signatures as the little-endian readers below see them: the file bytes 50 4B 05 06 give
// 0x06054b50.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// Sizes of the fixed parts only; names, extra fields and comments follow them and are measured by
// length fields inside the records.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kDirectoryRecordSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// The end record may be followed by a comment of at most 65,535 bytes; a reader looks for it
// in this many bytes at the end of the file.
constexpr std::uint64_t kTailSize = 65535 + kEndSize + kZip64LocatorSize;

// Callers are promised this prefix in zip_layout.hpp, so it must not change on its own.
CoreError damaged(std::string_view what) {
  return CoreError::zip("damaged package: " + std::string(what));
}

// Assembling the bytes one by one works at unaligned addresses and on any host byte order: 50 4B
// gives 0x4B50.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
  // Each byte is widened before the shift, since a promoted int shifted by 24 would run into the
  // sign bit from 0x80 upwards.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) {
  return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}

// Exactly `size` bytes at `offset`, or an error (Io for a failing read, damaged for a short one).
Result<std::vector<unsigned char>> read_at(int fd, std::uint64_t offset, std::uint64_t size) {
  // Allocated before reading, so callers pass a fixed record size or a length already held within
  // the file.
  std::vector<unsigned char> bytes(size);
  std::size_t done = 0;
  while (done < size) {
    // pread may deliver fewer bytes than asked, so each round continues behind what has arrived.
    const ssize_t got =
        ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io(std::error_code(errno, std::generic_category())));
    }
    // Zero means end of file; without this exit the loop would never finish.
    if (got == 0) return fail(damaged("the archive ends inside a record"));
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

// Positions are counted from the start of the file. directory_of hands one out only after checking
// that its range ends before the end record, or before the ZIP64 record if there is one.
struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The directory that an end record at `at` (inside `tail`, which starts at `tail_offset`)
// describes, when it is a plausible one: on one disk, lying before the record, and starting
// with a directory record.
Result<std::optional<Directory>> directory_of(int fd, const std::vector<unsigned char>& tail,
                                              std::uint64_t tail_offset, std::size_t at) {
  const unsigned char* end = tail.data() + at;
  // The two disk numbers. An empty optional only discards this candidate, because the signature
  // may occur by chance in a comment or in data; an error would end the whole scan.
  if (u16(end + 4) != 0 || u16(end + 6) != 0) return std::optional<Directory>();
  // The record stores the size (at 12) before the offset (at 16), while Directory lists the offset
  // first.
  Directory directory{u16(end + 10), u32(end + 16), u32(end + 12)};
  std::uint64_t directory_end = tail_offset + at;
  // A field filled with ones says that its value did not fit. One such field is enough to take all
  // three values from the ZIP64 record.
  const bool zip64 =
      directory.entries == 0xFFFF || directory.offset == 0xFFFFFFFF || directory.size == 0xFFFFFFFF;
  if (zip64) {
    // The locator ends exactly where the end record begins, which is why kTailSize leaves room for
    // it.
    if (at < kZip64LocatorSize) return std::optional<Directory>();
    const unsigned char* locator = end - kZip64LocatorSize;
    if (u32(locator) != kZip64LocatorSignature) return std::optional<Directory>();
    const std::uint64_t record_offset = u64(locator + 8);
    // The first comparison keeps the unsigned subtraction from wrapping.
    if (record_offset > directory_end || directory_end - record_offset < kZip64EndSize)
      return std::optional<Directory>();
    auto record = read_at(fd, record_offset, kZip64EndSize);
    QELMAR_CHECK(record);
    if (u32(record->data()) != kZip64EndSignature) return std::optional<Directory>();
    directory = {u64(record->data() + 32), u64(record->data() + 48), u64(record->data() + 40)};
    // The directory now has to end before the ZIP64 record, not merely before the end record.
    directory_end = record_offset;
  }
  // Written without adding offset and size, whose sum could wrap. With directory_end 1000 and
  // offset 900, a size of 100 passes and 101 does not.
  if (directory.offset > directory_end || directory.size > directory_end - directory.offset)
    return std::optional<Directory>();
  // An empty archive has no first record to look at.
  if (directory.entries > 0) {
    if (directory.size < 4) return std::optional<Directory>();
    auto first = read_at(fd, directory.offset, 4);
    QELMAR_CHECK(first);
    if (u32(first->data()) != kDirectorySignature) return std::optional<Directory>();
  }
  return std::optional<Directory>(directory);
}

// Reads the 64-bit values that a directory record leaves to its ZIP64 extra field.
bool apply_zip64_extra(ZipEntryLayout& entry, const unsigned char* extra, std::size_t length,
                       bool size_in_extra, bool compressed_in_extra, bool offset_in_extra) {
  std::size_t at = 0;
  // Each extra field is a two-byte id, a two-byte length and its data; fewer than four bytes left
  // over at the end are ignored.
  while (at + 4 <= length) {
    const std::uint16_t id = u16(extra + at);
    const std::uint16_t field_length = u16(extra + at + 2);
    if (at + 4 + field_length > length) return false;
    if (id == kZip64ExtraId) {
      const unsigned char* field = extra + at + 4;
      std::size_t used = 0;
      // The field holds only the values that overflowed, packed without gaps. If size and offset
      // did but the compressed size did not, size is at 0 and offset at 8, so the order of the
      // three calls below matters.
      auto take = [&](std::uint64_t& value) {
        if (used + 8 > field_length) return false;
        value = u64(field + used);
        used += 8;
        return true;
      };
      if (size_in_extra && !take(entry.size)) return false;
      if (compressed_in_extra && !take(entry.compressed_size)) return false;
      if (offset_in_extra && !take(entry.header_offset)) return false;
      return true;
    }
    at += 4 + field_length;
  }
  // Having no ZIP64 field is fine only when no value was left to it.
  return !(size_in_extra || compressed_in_extra || offset_in_extra);
}

}  // namespace

Result<ZipLayout> read_zip_layout(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return fail(CoreError::io(std::error_code(errno, std::generic_category())));
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  if (file_size < kEndSize) return fail(damaged("no end of central directory record"));
  // A file shorter than the tail is read whole, with tail_offset 0.
  const std::uint64_t tail_size = std::min(file_size, kTailSize);
  const std::uint64_t tail_offset = file_size - tail_size;
  auto tail = read_at(fd, tail_offset, tail_size);
  QELMAR_CHECK(tail);

  // Every place in the tail that a reader could take for the end record is examined: an archive
  // that offers two plausible directories could be read one way here and another way when it
  // is extracted.
  std::optional<Directory> found;
  for (std::size_t at = 0; at + kEndSize <= tail->size(); ++at) {
    if (u32(tail->data() + at) != kEndSignature) continue;
    auto directory = directory_of(fd, *tail, tail_offset, at);
    QELMAR_CHECK(directory);
    // An implausible candidate is passed over and the scan goes on to the end of the tail.
    if (!*directory) continue;
    if (found) return fail(damaged("more than one central directory"));
    found = *directory;
  }
  if (!found) return fail(damaged("no central directory"));

  auto bytes = read_at(fd, found->offset, found->size);
  QELMAR_CHECK(bytes);
  ZipLayout layout;
  layout.directory_offset = found->offset;
  std::size_t at = 0;
  // The count comes from the archive, but each round consumes at least 46 bytes of the directory,
  // so an inflated count ends in an error instead of a long loop.
  for (std::uint64_t index = 0; index < found->entries; ++index) {
    // at never passes the end, because each record was checked in full before at moved over it;
    // the subtraction therefore cannot wrap.
    if (bytes->size() - at < kDirectoryRecordSize)
      return fail(damaged("truncated central directory"));
    const unsigned char* record = bytes->data() + at;
    if (u32(record) != kDirectorySignature) return fail(damaged("bad central directory record"));
    const std::size_t name_length = u16(record + 28);
    const std::size_t extra_length = u16(record + 30);
    const std::size_t comment_length = u16(record + 32);
    const std::size_t record_size =
        kDirectoryRecordSize + name_length + extra_length + comment_length;
    if (bytes->size() - at < record_size) return fail(damaged("truncated central directory"));
    ZipEntryLayout entry;
    entry.crc = u32(record + 16);
    entry.compressed_size = u32(record + 20);
    entry.size = u32(record + 24);
    entry.header_offset = u32(record + 42);
    entry.name.assign(reinterpret_cast<const char*>(record + kDirectoryRecordSize), name_length);
    // The three comparisons are evaluated before the call, which then overwrites the same fields
    // with their 64-bit values.
    if (!apply_zip64_extra(entry, record + kDirectoryRecordSize + name_length, extra_length,
                           entry.size == 0xFFFFFFFF, entry.compressed_size == 0xFFFFFFFF,
                           entry.header_offset == 0xFFFFFFFF))
      return fail(damaged("bad ZIP64 field of archive entry '" + entry.name + "'"));
    layout.entries.push_back(std::move(entry));
    at += record_size;
  }
  return layout;
}

Result<void> check_entries_apart(int fd, ZipLayout& layout) {
  // Half-open range from the local header to the end of the compressed data. The name points into
  // layout.entries, which must not grow while extents is in use.
  struct Extent {
    std::uint64_t begin;
    std::uint64_t end;
    const std::string* name;
  };
  std::vector<Extent> extents;
  extents.reserve(layout.entries.size());
  for (auto& entry : layout.entries) {
    auto header = read_at(fd, entry.header_offset, kLocalHeaderSize);
    QELMAR_CHECK(header);
    if (u32(header->data()) != kLocalSignature)
      return fail(damaged("no local header for archive entry '" + entry.name + "'"));
    // The local header has its own name and extra lengths, which may differ from the directory's.
    // A header at 100 with a name of 5 bytes and no extra field puts the data at 135.
    const std::uint64_t data = entry.header_offset + kLocalHeaderSize + u16(header->data() + 26) +
                               u16(header->data() + 28);
    // Checked against the directory's offset first, so the sum below cannot wrap.
    if (data > layout.directory_offset || entry.compressed_size > layout.directory_offset - data) {
      return fail(CoreError::security_violation("archive entry overlaps the central directory: " +
                                                entry.name));
    }
    entry.data_offset = data;
    extents.push_back({entry.header_offset, data + entry.compressed_size, &entry.name});
  }
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  // Once sorted by begin, any overlap shows up between some pair of neighbours. [0,50) and [50,90)
  // pass, [0,50) and [49,90) do not; two entries sharing one header clash as well, since each
  // range is at least 30 bytes long.
  for (std::size_t i = 1; i < extents.size(); ++i) {
    if (extents[i].begin < extents[i - 1].end) {
      return fail(CoreError::security_violation("archive entries overlap: " + *extents[i - 1].name +
                                                " and " + *extents[i].name));
    }
  }
  return {};
}

}  // namespace qelmar
