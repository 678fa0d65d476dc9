#pragma once
// Test helpers for files: a temporary folder that removes itself, and whole-file read/write.

#include <filesystem>
#include <string>
#include <string_view>

namespace qelmar::test {

// A fresh, uniquely named folder under the system's temporary folder, removed with everything
// in it when the object goes away. Throws std::runtime_error when it cannot be created.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }
  // Writes `bytes` to `relative` under the folder (creating its parents); returns the path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// Whole-file helpers that throw std::runtime_error on failure.
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace qelmar::test
