// install_bench ARCHIVE SHA256 SIZE TARGET_DIR
// Installs ARCHIVE (a ZIP package already downloaded) as an asset pack named "bench" into
// TARGET_DIR with the full installer route: size and SHA-256 check, extraction into the
// staging folder, activation. Prints the wall time in seconds on standard output.

#include <chrono>
#include <cstdio>
#include <string>

#include "core/install/installer.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s ARCHIVE SHA256 SIZE TARGET_DIR\n", argv[0]);
    return 2;
  }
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
  return 0;
}
