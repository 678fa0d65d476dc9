/*
 * Performs file-system changes through one replaceable object. file_system() returns whatever
 * g_current points at, at first the real implementation; ScopedFileSystem swaps that pointer and
 * puts the old one back, so nested scopes must end in reverse order. The replacement object has to
 * outlive its scope, since only its address is kept.
 */
#include "core/system/file_system_ops.hpp"

#include <fcntl.h>

#include <atomic>
#include <string>

#include "core/system/exchange.hpp"

namespace qelmar {

namespace fs = std::filesystem;

namespace {

RealFileSystem g_real;
std::atomic<FileSystemOps*> g_current{&g_real};

Result<void> flush_path(const fs::path& path, int flags, bool data_only) {
  // Flushing concerns the file, not the descriptor that wrote it, so a fresh read-only one is
  // enough.
  auto opened = FileDescriptor::open(path, flags);
  if (!opened) return fail(flush_failed(path, opened.error().code()));
  if (const std::error_code ec = flush_descriptor(opened->get(), data_only))
    return fail(flush_failed(path, ec));
  return {};
}

}  // namespace

CoreError flush_failed(const fs::path& path, std::error_code code) {
  return CoreError::io(code, "写入磁盘失败：" + path.string());
}

std::error_code RealFileSystem::create_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return ec;
}

std::error_code RealFileSystem::create_folder(const fs::path& path) {
  std::error_code ec;
  // create_directory returns false without an error when the folder already exists; that case
  // becomes file_exists here.
  if (!fs::create_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
  return ec;
}

Result<FileDescriptor> RealFileSystem::create_file(const fs::path& path, bool exclusive) {
  return FileDescriptor::open(path, O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC));
}

Result<void> RealFileSystem::write(const FileDescriptor& file, const fs::path& /*path*/,
                                   std::string_view bytes) {
  return file.write_all(bytes);
}

std::error_code RealFileSystem::rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

Result<void> RealFileSystem::exchange(const fs::path& a, const fs::path& b) {
  return exchange_paths(a, b);
}

std::error_code RealFileSystem::remove(const fs::path& path) {
  std::error_code ec;
  // The link itself is examined, not its target, so a link to a folder takes the plain remove
  // branch and the folder's contents stay.
  const auto status = fs::symlink_status(path, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory ? std::error_code{} : ec;
  if (fs::is_directory(status)) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  return ec;
}

std::error_code RealFileSystem::remove_empty_folder(const fs::path& path) {
  std::error_code ec;
  // This call doesn't recurse, so a folder with something in it fails and is left alone.
  fs::remove(path, ec);
  return ec;
}

Result<void> RealFileSystem::flush_file(const fs::path& path) {
  return flush_path(path, O_RDONLY, true);
}

Result<void> RealFileSystem::flush_folder(const fs::path& path) {
  return flush_path(path, O_RDONLY | O_DIRECTORY, false);
}

Result<void> FileSystemOps::flush_files(const std::vector<fs::path>& files) {
  // Goes through the virtual flush_file, so an implementation that overrides only that still sees
  // each file; the first failure ends the batch.
  for (const auto& file : files) QELMAR_CHECK(flush_file(file));
  return {};
}

Result<void> RealFileSystem::flush_files(const std::vector<fs::path>& files) {
  return flush_file_batch(files);
}

FileSystemOps& file_system() noexcept { return *g_current.load(); }

ScopedFileSystem::ScopedFileSystem(FileSystemOps& ops) noexcept
    : previous_(g_current.exchange(&ops)) {}

ScopedFileSystem::~ScopedFileSystem() { g_current.store(previous_); }

}  // namespace qelmar
