// install_bench ARCHIVE SHA256 SIZE TARGET_DIR [flush|per-file|no-flush]
// Installs ARCHIVE (a ZIP package already downloaded) as an asset pack named "bench" into
// TARGET_DIR with the full installer route: size and SHA-256 check, extraction into the
// staging folder, flushes, activation. Prints the wall time in seconds on standard output and
// the number of flush system calls on standard error. The last argument is this benchmark's
// switch (the product always flushes as "flush" does): "per-file" flushes the extracted files
// one by one instead of in one batch, "no-flush" skips every flush, to measure what flushing
// and its batching cost.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/install/installer.hpp"
#include "core/system/file_system_ops.hpp"

namespace {

enum class Mode { Flush, PerFile, NoFlush };

// The real file system, counting the flush system calls and, by mode, changing them.
class CountingFileSystem : public qelmar::RealFileSystem {
 public:
  explicit CountingFileSystem(Mode mode) : mode_(mode) {}
  qelmar::Result<void> flush_file(const std::filesystem::path& path) override {
    if (mode_ == Mode::NoFlush) return {};
    ++flushes_;
    return RealFileSystem::flush_file(path);
  }
  qelmar::Result<void> flush_folder(const std::filesystem::path& path) override {
    if (mode_ == Mode::NoFlush) return {};
    ++flushes_;
    return RealFileSystem::flush_folder(path);
  }
  qelmar::Result<void> flush_files(const std::vector<std::filesystem::path>& files) override {
    if (mode_ == Mode::NoFlush) return {};
    // The interface's one-by-one default, not the real batch: that is what is measured.
    if (mode_ == Mode::PerFile)
      return FileSystemOps::flush_files(files);         // NOLINT(bugprone-parent-virtual-call)
    flushes_ += files.size() >= 64 ? 1 : files.size();  // see flush_file_batch
    return RealFileSystem::flush_files(files);
  }
  unsigned long flushes() const noexcept { return flushes_; }

 private:
  Mode mode_;
  unsigned long flushes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode_name = argc == 6 ? argv[5] : "flush";
  const Mode mode = mode_name == "no-flush"   ? Mode::NoFlush
                    : mode_name == "per-file" ? Mode::PerFile
                                              : Mode::Flush;
  if ((argc != 5 && argc != 6) || (mode == Mode::Flush && mode_name != "flush")) {
    std::fprintf(stderr, "usage: %s ARCHIVE SHA256 SIZE TARGET_DIR [flush|per-file|no-flush]\n",
                 argv[0]);
    return 2;
  }
  CountingFileSystem file_system(mode);
  const qelmar::ScopedFileSystem seam(file_system);
  qelmar::InstallRequest request;
  request.item.id = "bench";
  request.item.name = "Benchmark pack";
  request.item.kind = qelmar::PackageKind::Asset;
  request.item.format = qelmar::PackageFormat::ZipAsset;
  request.item.version = "1.0.0";
  request.item.download_url = std::string("file://") + argv[1];
  request.item.sha256 = argv[2];
  request.item.size_bytes = std::stoull(argv[3]);
  request.item.install_name = "bench";
  request.package_path = argv[1];
  request.target_dir = argv[4];

  const auto start = std::chrono::steady_clock::now();
  auto receipt = qelmar::Installer::install(request);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!receipt) {
    std::fprintf(stderr, "install failed: %s\n", receipt.error().to_string().c_str());
    return 1;
  }
  std::printf("%.3f\n", elapsed.count());
  std::fprintf(stderr, "%lu\n", file_system.flushes());
  return 0;
}
