/*
 * Decodes one ZIP entry piece by piece, by one of three routes chosen when the stream is opened
 * and kept for its lifetime. The stored and Deflate routes share a cursor over the archive file:
 * compressed bytes are pulled through it, decoded into the caller's buffer, then added to a
 * running length and CRC-32. Both totals are compared with the declared ones once the data ends,
 * so bytes handed out earlier are unverified until a read answers 0. The libzip route uses none of
 * that state.
 */
#include "core/security/zip_entry_stream.hpp"

#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

namespace qelmar {
namespace {

constexpr std::size_t kInputSize = 64 * 1024;

// libzip's own words for one of its error codes ("CRC error", "Compressed data invalid", ...).
std::string zip_words(int code) {
  // The text belongs to the error object, so it is copied out before zip_error_fini releases it.
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

CoreError read_failure(const std::string& name, std::string_view why,
                       std::error_code code = std::make_error_code(std::errc::io_error)) {
  return CoreError::io(
      code, "damaged package: archive entry '" + name + "' cannot be read: " + std::string(why));
}

struct EntryDeleter {
  void operator()(zip_file_t* entry) const noexcept { zip_fclose(entry); }
};
using LibzipEntry = std::unique_ptr<zip_file_t, EntryDeleter>;

// A raw inflate stream of zlib, ended with its owner.
struct Inflater {
  // Value-initialised because inflateInit2 reads the allocator hooks and next_in; nulls select
  // zlib's default allocator. zlib's internal state also points back at this struct, so it must
  // stay at one address: copying is deleted, and State lives on the heap so that moving a
  // ZipEntryStream does not move it.
  z_stream stream{};
  bool started = false;
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (started) inflateEnd(&stream);
  }
};

}  // namespace

struct ZipEntryStream::State {
  enum class Method { Libzip, Stored, Deflated };
  Method method = Method::Libzip;
  std::string name;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // declared, uncompressed

  // zip_fclose needs the archive still open, so the stream has to be destroyed before the archive
  // is.
  LibzipEntry libzip;  // Libzip

  // Stored and Deflated: the compressed data's range in the archive's file.
  int fd = -1;
  std::uint64_t next = 0;  // file offset of the next unread byte of data
  std::uint64_t left = 0;  // bytes of data not yet read
  std::uint64_t produced = 0;
  std::uint32_t running_crc = 0;  // of the bytes produced
  bool ended = false;

  // Deflated
  Inflater inflater;
  std::vector<unsigned char> input;

  // Reads up to `count` bytes of the entry's data at `into`; answers how many (0 at its end).
  Result<std::size_t> read_data(void* into, std::size_t count) {
    // Capping at `left` keeps reads out of whatever follows the entry: with 100 bytes left, a
    // 65536-byte request reads 100, and the next one answers 0.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
    if (count == 0) return std::size_t{0};
    ssize_t got = 0;
    do {
      // pread leaves the descriptor's file offset alone, which matters because the extraction
      // gives libzip a duplicate sharing that offset.
      got = ::pread(fd, into, count, static_cast<off_t>(next));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      const std::error_code code(errno, std::generic_category());
      return fail(read_failure(name, code.message(), code));
    }
    // Bytes were still due here, so the file is shorter than the layout claims; answering 0 would
    // pass for a normal end of data.
    if (got == 0) return fail(read_failure(name, zip_words(ZIP_ER_EOF)));
    next += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }

  void produce(const char* bytes, std::size_t count) {
    produced += count;
    running_crc = libdeflate_crc32(running_crc, bytes, count);
  }

  // At the end of the data: the entry must have decoded to its declared size and CRC-32.
  Result<void> end() {
    ended = true;
    if (produced != size) return fail(read_failure(name, zip_words(ZIP_ER_INCONS)));
    if (running_crc != crc) return fail(read_failure(name, zip_words(ZIP_ER_CRC)));
    return {};
  }

  Result<std::size_t> read_stored(std::span<char> out) {
    QELMAR_LET(got, read_data(out.data(), out.size()));
    if (got == 0) {
      QELMAR_CHECK(end());
      return std::size_t{0};
    }
    produce(out.data(), got);
    return got;
  }

  Result<std::size_t> read_deflated(std::span<char> out) {
    z_stream& z = inflater.stream;
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    // zlib counts in uInt, so a larger span is filled only in part and the caller reads on for the
    // rest.
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT_MAX));
    const uInt room = z.avail_out;
    bool stream_end = false;
    while (z.avail_out > 0) {
      if (z.avail_in == 0) {
        QELMAR_LET(got, read_data(input.data(), input.size()));
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(got);
      }
      const uInt in_before = z.avail_in;
      const uInt out_before = z.avail_out;
      const int result = inflate(&z, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        stream_end = true;
        break;
      }
      if (result == Z_MEM_ERROR) {
        return fail(CoreError::io(std::make_error_code(std::errc::not_enough_memory)));
      }
      const bool stuck = z.avail_in == in_before && z.avail_out == out_before;
      // Z_BUF_ERROR alone only means that no progress was possible. If the last input is used up
      // without an end marker, the next round reads 0 bytes, inflate moves neither counter and
      // `left` is 0: the stream is truncated.
      if ((result != Z_OK && result != Z_BUF_ERROR) || (stuck && left == 0)) {
        // Invalid data, or data that ends before the stream does.
        return fail(read_failure(name, zip_words(ZIP_ER_COMPRESSED_DATA)));
      }
    }
    const std::size_t got = room - z.avail_out;
    produce(out.data(), got);
    // If the output fills just before the end marker is seen, the next call produces 0 bytes,
    // reaches the marker and runs this check then.
    if (stream_end) QELMAR_CHECK(end());
    return got;
  }
};

Result<ZipEntryStream> ZipEntryStream::open(zip_t* archive, int fd, zip_uint64_t index,
                                            const ZipEntryLayout& entry, const std::string& name) {
  auto state = std::make_unique<State>();
  state->name = name;
  state->crc = entry.crc;
  state->size = entry.size;

  zip_stat_t stat;
  zip_stat_init(&stat);
  const zip_uint64_t wanted = ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  // Fields that libzip does not report as valid count as unknown, which sends the entry to
  // libzip's reader.
  const bool known =
      zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & wanted) == wanted;
  const bool plain = known && stat.encryption_method == ZIP_EM_NONE;
  if (plain && stat.comp_method == ZIP_CM_STORE) {
    state->method = State::Method::Stored;
  } else if (plain && stat.comp_method == ZIP_CM_DEFLATE) {
    state->method = State::Method::Deflated;
    state->input.resize(kInputSize);
    // Negative window bits select raw Deflate, as ZIP stores it, with no zlib header or trailer.
    if (inflateInit2(&state->inflater.stream, -MAX_WBITS) != Z_OK) {
      return fail(CoreError::io(std::make_error_code(std::errc::not_enough_memory),
                                "cannot start inflating archive entry '" + name + "'"));
    }
    state->inflater.started = true;
  } else {
    state->libzip.reset(zip_fopen_index(archive, index, 0));
    if (!state->libzip) {
      return fail(
          CoreError::zip("cannot open archive entry '" + name + "': " + zip_strerror(archive)));
    }
    return ZipEntryStream(std::move(state));
  }
  // The descriptor is borrowed: it must stay open while the stream is read, and is never closed
  // here.
  state->fd = fd;
  state->next = entry.data_offset;
  state->left = entry.compressed_size;
  return ZipEntryStream(std::move(state));
}

ZipEntryStream::ZipEntryStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryStream::ZipEntryStream(ZipEntryStream&&) noexcept = default;
ZipEntryStream& ZipEntryStream::operator=(ZipEntryStream&&) noexcept = default;
// Defined here, where State is complete, since unique_ptr needs the full type to delete it.
ZipEntryStream::~ZipEntryStream() = default;

Result<std::size_t> ZipEntryStream::read(std::span<char> out) {
  State& state = *state_;
  switch (state.method) {
    case State::Method::Libzip: {
      const zip_int64_t count = zip_fread(state.libzip.get(), out.data(), out.size());
      if (count < 0) return fail(read_failure(state.name, zip_file_strerror(state.libzip.get())));
      return static_cast<std::size_t>(count);
    }
    case State::Method::Stored:
      // An empty `out` must return early: read_stored would take its 0 bytes for the end of the
      // data and check the totals too soon.
      if (state.ended || out.empty()) return std::size_t{0};
      return state.read_stored(out);
    case State::Method::Deflated:
      if (state.ended || out.empty()) return std::size_t{0};
      return state.read_deflated(out);
  }
  return std::size_t{0};
}

}  // namespace qelmar
