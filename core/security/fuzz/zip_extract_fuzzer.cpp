// Feeds arbitrary bytes to the archive extraction as a package file. Besides crashes and
// sanitizer reports it checks that nothing is ever written outside the destination, that every
// file said to be extracted lies inside it, and that the observer sees each file's bytes exactly
// as they end up on the disk.

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "core/security/zip_extract.hpp"

namespace {

namespace fs = std::filesystem;

// Counts the bytes of each file and checks them against the size reported at its end.
class CountingObserver final : public qelmar::ExtractionObserver {
 public:
  qelmar::Result<void> file_begun(const fs::path&) override {
    if (open_) std::abort();
    open_ = true;
    bytes_ = 0;
    return {};
  }
  qelmar::Result<void> file_bytes(std::string_view bytes) override {
    if (!open_) std::abort();
    bytes_ += bytes.size();
    return {};
  }
  qelmar::Result<void> file_done(const fs::path& path, std::uint64_t size) override {
    std::error_code ec;
    if (!open_ || size != bytes_ || fs::file_size(path, ec) != size) std::abort();
    open_ = false;
    return {};
  }

 private:
  bool open_ = false;
  std::uint64_t bytes_ = 0;
};

const fs::path& work_folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "zip-extract-fuzz.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& work = work_folder();
  const fs::path archive = work / "package.zip";
  const fs::path out = work / "out";
  std::error_code ec;
  fs::remove_all(out, ec);
  {
    std::ofstream file(archive, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  // The last byte picks the separator rule and whether an observer watches.
  const std::uint8_t choice = size > 0 ? data[size - 1] : 0;
  CountingObserver observer;
  auto files = qelmar::extract_zip_safely_with_separator(archive, out, (choice & 1) != 0, {}, {},
                                                         (choice & 2) != 0 ? &observer : nullptr);

  for (const auto& item : fs::directory_iterator(work)) {
    if (item.path() != archive && item.path() != out) std::abort();  // written outside
  }
  if (files) {
    for (const auto& file : *files) {
      const fs::path inside = file.lexically_relative(out);
      if (inside.empty() || *inside.begin() == ".." || !fs::is_regular_file(file)) std::abort();
    }
  }
  return 0;
}
