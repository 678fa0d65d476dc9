// install_bench ARCHIVE SHA256 SIZE TARGET_DIR [no-flush]
// Installs ARCHIVE (a ZIP package already downloaded) as an asset pack named "bench" into
// TARGET_DIR with the full installer route: size and SHA-256 check, extraction into the
// staging folder, flushes, activation. Prints the wall time in seconds on standard output and
// the number of flush calls on standard error. With "no-flush" every flush is skipped (this
// benchmark's switch only; the product always flushes), to measure what flushing costs.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/install/installer.hpp"
#include "core/system/file_system_ops.hpp"

namespace {

// The real file system, counting flushes and optionally skipping them.
class CountingFileSystem : public qelmar::RealFileSystem {
 public:
  explicit CountingFileSystem(bool flush) : flush_(flush) {}
  qelmar::Result<void> flush_file(const std::filesystem::path& path) override {
    ++flushes_;
    return flush_ ? RealFileSystem::flush_file(path) : qelmar::Result<void>{};
  }
  qelmar::Result<void> flush_folder(const std::filesystem::path& path) override {
    ++flushes_;
    return flush_ ? RealFileSystem::flush_folder(path) : qelmar::Result<void>{};
  }
  unsigned long flushes() const noexcept { return flushes_; }

 private:
  bool flush_;
  unsigned long flushes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const bool no_flush = argc == 6 && std::strcmp(argv[5], "no-flush") == 0;
  if (argc != 5 && !no_flush) {
    std::fprintf(stderr, "usage: %s ARCHIVE SHA256 SIZE TARGET_DIR [no-flush]\n", argv[0]);
    return 2;
  }
  CountingFileSystem file_system(!no_flush);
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
