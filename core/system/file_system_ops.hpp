#pragma once
// The one seam for the file-system calls that change installed content: creating folders and
// files, writing files, renames, exchanges, removals and the flushes that make them durable.
// The product uses the real calls; a test can put a recording implementation in their place
// for the whole process and replay what a power cut could have left on disk.
//
// Flushing: `flush_file` puts a file's data on the disk (fdatasync on Linux; F_FULLFSYNC on
// Apple, where fsync does not empty the drive's cache, with fsync where a volume refuses it);
// `flush_folder` does the same for a folder's entries (fsync / F_FULLFSYNC). A failed flush is
// CoreError Io "写入磁盘失败：" + path.

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error/error.hpp"
#include "core/system/file_descriptor.hpp"

namespace qelmar {

class FileSystemOps {
 public:
  FileSystemOps() = default;
  FileSystemOps(const FileSystemOps&) = delete;
  FileSystemOps& operator=(const FileSystemOps&) = delete;
  virtual ~FileSystemOps() = default;

  // The folder and every missing ancestor (0777 before the umask); an existing folder is fine.
  virtual std::error_code create_folders(const std::filesystem::path& path) = 0;
  // Exactly one new folder; fails when something is there.
  virtual std::error_code create_folder(const std::filesystem::path& path) = 0;
  // Opens for writing, creating (0666 before the umask) and truncating; `exclusive` fails when
  // something is there.
  virtual Result<FileDescriptor> create_file(const std::filesystem::path& path,
                                             bool exclusive = false) = 0;
  // Every byte to a file made by create_file (`path` names it).
  virtual Result<void> write(const FileDescriptor& file, const std::filesystem::path& path,
                             std::string_view bytes) = 0;
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;
  // Atomic swap (see core/system/exchange.hpp).
  virtual Result<void> exchange(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
  // A folder recursively, anything else as a file; a missing path is no error.
  virtual std::error_code remove(const std::filesystem::path& path) = 0;
  // Removes an empty folder only.
  virtual std::error_code remove_empty_folder(const std::filesystem::path& path) = 0;
  virtual Result<void> flush_file(const std::filesystem::path& path) = 0;
  virtual Result<void> flush_folder(const std::filesystem::path& path) = 0;
  // The contents of every file (all on one volume) as one batch: by default each flushed in
  // turn; the real file system may use one barrier for the whole batch.
  virtual Result<void> flush_files(const std::vector<std::filesystem::path>& files);
};

// The operating system's calls.
class RealFileSystem : public FileSystemOps {
 public:
  std::error_code create_folders(const std::filesystem::path& path) override;
  std::error_code create_folder(const std::filesystem::path& path) override;
  Result<FileDescriptor> create_file(const std::filesystem::path& path, bool exclusive) override;
  Result<void> write(const FileDescriptor& file, const std::filesystem::path& path,
                     std::string_view bytes) override;
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override;
  Result<void> exchange(const std::filesystem::path& a, const std::filesystem::path& b) override;
  std::error_code remove(const std::filesystem::path& path) override;
  std::error_code remove_empty_folder(const std::filesystem::path& path) override;
  Result<void> flush_file(const std::filesystem::path& path) override;
  Result<void> flush_folder(const std::filesystem::path& path) override;
  // Linux: one syncfs of the volume for a large batch (it reports write-back errors since
  // Linux 5.8), fdatasync of each file for a small one. Apple: fsync of each file, then one
  // F_FULLFSYNC as the barrier for all of them.
  Result<void> flush_files(const std::vector<std::filesystem::path>& files) override;
};

// The implementation in use for the whole process: the real one unless a test or a benchmark
// has put another in place.
FileSystemOps& file_system() noexcept;

// Puts `ops` in place for its lifetime, then brings back the one before.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystemOps& ops) noexcept;
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;
  ~ScopedFileSystem();

 private:
  FileSystemOps* previous_;
};

// The failure of a flush of `path`: Io "写入磁盘失败：" + path, with the system's error.
CoreError flush_failed(const std::filesystem::path& path, std::error_code code);

// Flushes what `fd` names to the disk; `data_only` allows skipping metadata that reading the
// data back does not need (Linux fdatasync). The system's error on failure.
std::error_code flush_descriptor(int fd, bool data_only) noexcept;

// The platform's batch flush of RealFileSystem::flush_files.
Result<void> flush_file_batch(const std::vector<std::filesystem::path>& files);

}  // namespace qelmar
