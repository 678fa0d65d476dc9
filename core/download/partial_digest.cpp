/*
 * Keeps two small records beside a partial file, one with the digest of the package it belongs to
 * and one with the address its bytes came from. A download claims the partial first, which settles
 * whether old bytes may be resumed, then records the source, and forgets both records when they
 * are no longer needed. An unreadable or oversized record counts as none.
 */
#include "core/download/partial_digest.hpp"

#include <array>
#include <string>
#include <system_error>

#include "core/download/sha256.hpp"
#include "core/system/file_descriptor.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

// A record is 64 hexadecimal digits; anything longer is no record of ours.
constexpr std::size_t kLongestRecord = 128;

std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

CoreError io_at(const std::error_code& code, std::string_view what, const fs::path& path) {
  return CoreError::io(code, std::string(what) + " " + path.string() + ": " + code.message());
}

// A record's text, empty when there is no readable record of at most `longest` bytes.
template <std::size_t longest>
std::string read_record(const fs::path& record) {
  auto file = FileDescriptor::open_read(record);
  if (!file) return {};
  // The spare byte tells a record of exactly the allowed length from a longer one: with a limit of
  // 128, reading 129 bytes means it is too long.
  std::array<char, longest + 1> buffer{};
  std::size_t length = 0;
  while (length < buffer.size()) {
    auto count = file->read(buffer.data() + length, buffer.size() - length);
    // A read error ends the loop like the end of the file; a digest cut short this way does not
    // match a full one.
    if (!count || *count == 0) break;
    length += *count;
  }
  if (length > longest) return {};
  return std::string(buffer.data(), length);
}

// The recorded digest, empty when there is no readable record.
std::string recorded_digest(const fs::path& record) { return read_record<kLongestRecord>(record); }

// Addresses are short; a longer record is no record of ours.
constexpr std::size_t kLongestSourceRecord = 8192;

Result<void> write_record(const fs::path& record, std::string_view text, std::string_view what) {
  auto file = FileDescriptor::create_truncate(record);
  if (!file) return fail(io_at(file.error().code(), what, record));
  if (auto written = file->write_all(text); !written)
    return fail(io_at(written.error().code(), what, record));
  // Closing here rather than in the destructor lets a late write failure reach the caller.
  if (auto closed = file->close(); !closed) return fail(io_at(closed.error().code(), what, record));
  return {};
}

}  // namespace

fs::path partial_digest_path(const fs::path& partial) {
  return fs::path(partial.native() + ".sha256");
}

Result<bool> claim_partial(const fs::path& partial, std::string_view expected_sha256) {
  const fs::path record = partial_digest_path(partial);
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link at this path also counts as
  // present and is removed below.
  const bool present = fs::exists(fs::symlink_status(partial, ec));
  const std::string wanted = lower_case(expected_sha256);
  // Returning here leaves the source record in place, since it still describes the bytes that are
  // kept.
  if (present && same_digest(recorded_digest(record), wanted)) return true;

  if (present) {
    // The old bytes go before the new record is written. In the other order, an interruption in
    // between would leave another package's bytes under this package's digest.
    fs::remove(partial, ec);
    if (ec)
      return fail(io_at(ec, "cannot remove the partial download of another package", partial));
  }
  // The recorded address described bytes that are now gone. A missing record is no error, so the
  // result is not looked at.
  fs::remove(partial_source_path(partial), ec);
  QELMAR_CHECK(write_record(record, wanted, "cannot record the partial download's digest in"));
  return false;
}

void forget_partial_digest(const fs::path& partial) {
  std::error_code ec;
  fs::remove(partial_digest_path(partial), ec);
  fs::remove(partial_source_path(partial), ec);
}

fs::path partial_source_path(const fs::path& partial) {
  return fs::path(partial.native() + ".source");
}

std::string recorded_partial_source(const fs::path& partial) {
  return read_record<kLongestSourceRecord>(partial_source_path(partial));
}

Result<void> record_partial_source(const fs::path& partial, std::string_view source) {
  return write_record(partial_source_path(partial), source,
                      "cannot record the partial download's source in");
}

}  // namespace qelmar
