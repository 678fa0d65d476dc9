/*
 * Maps a file for reading and owns the mapping until the object goes away, so views from bytes()
 * must not outlive it. A null pointer marks an object with nothing to unmap.
 */
#include "desktop/updater/mapped_file.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "core/system/file_descriptor.hpp"

namespace qelmar::desktop::updater {

TextResult<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  auto file = FileDescriptor::open_read(path);
  if (!file) return text_error("cannot open the update: " + file.error().to_string());
  struct stat status {};
  if (::fstat(file->get(), &status) != 0)
    return text_error("cannot open the update: " + std::generic_category().message(errno));
  const auto size = static_cast<std::size_t>(status.st_size);
  // mmap refuses a length of 0, so an empty file becomes an object without a mapping and bytes()
  // is empty.
  if (size == 0) return MappedFile(nullptr, 0);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file->get(), 0);
  // Saved at once, because closing the descriptor may change errno.
  const int error = errno;
  file->reset();  // the mapping stays valid without the descriptor
  if (data == MAP_FAILED) {
    return text_error("cannot read the update: " + std::generic_category().message(error));
  }
  return MappedFile(data, size);
}

// The source is left with null, so the mapping is released only once.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace qelmar::desktop::updater
