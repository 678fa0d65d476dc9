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

// The recorded digest, empty when there is no readable record.
std::string recorded_digest(const fs::path& record) {
  auto file = FileDescriptor::open_read(record);
  if (!file) return {};
  std::array<char, kLongestRecord + 1> buffer{};
  std::size_t length = 0;
  while (length < buffer.size()) {
    auto count = file->read(buffer.data() + length, buffer.size() - length);
    if (!count || *count == 0) break;
    length += *count;
  }
  if (length > kLongestRecord) return {};
  return std::string(buffer.data(), length);
}

CoreError io_at(const std::error_code& code, std::string_view what, const fs::path& path) {
  return CoreError::io(code, std::string(what) + " " + path.string() + ": " + code.message());
}

}  // namespace

fs::path partial_digest_path(const fs::path& partial) {
  return fs::path(partial.native() + ".sha256");
}

Result<bool> claim_partial(const fs::path& partial, std::string_view expected_sha256) {
  const fs::path record = partial_digest_path(partial);
  std::error_code ec;
  const bool present = fs::exists(fs::symlink_status(partial, ec));
  const std::string wanted = lower_case(expected_sha256);
  if (present && same_digest(recorded_digest(record), wanted)) return true;

  if (present) {
    fs::remove(partial, ec);
    if (ec)
      return fail(io_at(ec, "cannot remove the partial download of another package", partial));
  }
  auto file = FileDescriptor::create_truncate(record);
  if (!file)
    return fail(
        io_at(file.error().code(), "cannot record the partial download's digest in", record));
  if (auto written = file->write_all(wanted); !written)
    return fail(
        io_at(written.error().code(), "cannot record the partial download's digest in", record));
  if (auto closed = file->close(); !closed)
    return fail(
        io_at(closed.error().code(), "cannot record the partial download's digest in", record));
  return false;
}

void forget_partial_digest(const fs::path& partial) {
  std::error_code ec;
  fs::remove(partial_digest_path(partial), ec);
}

}  // namespace qelmar
