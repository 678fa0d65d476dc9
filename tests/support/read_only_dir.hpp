#pragma once
// A folder in which nobody, root included, can create anything: the immutable attribute of the
// file system (chattr +i), which root cannot override without first clearing it. Where the
// attribute cannot be set (no CAP_LINUX_IMMUTABLE, a file system without it) and the test runs
// as an ordinary user, plain permission bits (0555) serve; as root without the attribute the
// folder stays writable and `ok()` is false, so the test can skip with the reason.

#include <filesystem>
#include <string>

namespace qelmar::test {

class ReadOnlyDir {
 public:
  explicit ReadOnlyDir(std::filesystem::path path);
  ~ReadOnlyDir();
  ReadOnlyDir(const ReadOnlyDir&) = delete;
  ReadOnlyDir& operator=(const ReadOnlyDir&) = delete;

  bool ok() const noexcept { return mode_ != Mode::None; }
  const std::string& why_not() const noexcept { return why_not_; }
  // Makes the folder writable again (also done by the destructor).
  void release();

 private:
  enum class Mode { None, Immutable, Permissions };
  std::filesystem::path path_;
  Mode mode_ = Mode::None;
  std::string why_not_;
};

}  // namespace qelmar::test
