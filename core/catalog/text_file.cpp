#include "core/catalog/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "core/catalog/document_limit.hpp"
#include "core/model/unicode.hpp"
#include "core/system/file_descriptor.hpp"

namespace qelmar {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

Result<std::string> read_blocks(const std::filesystem::path& path, std::uint64_t max_bytes,
                                MinisignHasher* prehash) {
  // Non-blocking, so that opening a FIFO without a writer returns at once; the type is checked
  // on the open descriptor before anything is read.
  auto file = FileDescriptor::open(path, O_RDONLY | O_NONBLOCK);
  if (!file) return fail(file.error());
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return fail(CoreError::io(last_error()));
  if (!S_ISREG(info.st_mode)) {
    return fail(CoreError::io(std::make_error_code(std::errc::invalid_argument),
                              "not a regular file: " + path.string()));
  }
  const auto too_large = [&] {
    return CoreError::io(std::make_error_code(std::errc::file_too_large),
                         document_too_large(path.string()));
  };
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return fail(too_large());
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  std::array<char, 65536> block{};
  for (;;) {
    auto got = file->read(block.data(), block.size());
    if (!got) return fail(got.error());
    if (*got == 0) break;
    // The file may have grown since it was measured.
    if (text.size() + *got > max_bytes) return fail(too_large());
    text.append(block.data(), *got);
    if (prehash != nullptr) prehash->update(std::string_view(block.data(), *got));
  }
  if (!unicode::is_valid_utf8(text)) {
    return fail(CoreError::io(std::make_error_code(std::errc::illegal_byte_sequence),
                              "stream did not contain valid UTF-8"));
  }
  return text;
}

}  // namespace

Result<std::string> read_utf8_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  return read_blocks(path, max_bytes, nullptr);
}

Result<std::string> read_utf8_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                   MinisignHasher& prehash) {
  return read_blocks(path, max_bytes, &prehash);
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  auto file = FileDescriptor::create_truncate(path);
  if (!file) return fail(file.error());
  if (auto written = file->write_all(bytes); !written) return written;
  if (auto synced = file->sync(); !synced) return synced;
  return file->close();
}

}  // namespace qelmar
