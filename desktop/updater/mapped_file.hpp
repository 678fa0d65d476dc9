#pragma once
// A whole file mapped read-only into memory: the downloaded update is verified and unpacked from
// the same bytes without being held on the heap.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "desktop/text_result.hpp"

namespace qelmar::desktop::updater {

class MappedFile {
 public:
  static TextResult<MappedFile> open(const std::filesystem::path& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const {
    return {static_cast<const char*>(data_), data_ != nullptr ? size_ : 0};
  }

 private:
  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace qelmar::desktop::updater
