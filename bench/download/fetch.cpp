// Downloads one file with the product's Downloader, verification included, and prints the
// elapsed seconds. Used by run.sh, which times the baseline tools the same way.
//
//   bench_download_fetch SOURCE DESTINATION SHA256 SIZE [CA_FILE]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/download/downloader.hpp"

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::fprintf(stderr, "usage: %s SOURCE DESTINATION SHA256 SIZE [CA_FILE]\n", argv[0]);
    return 2;
  }
  auto downloader = qelmar::Downloader::create(argc == 6 ? argv[5] : "");
  if (!downloader) {
    std::fprintf(stderr, "%s\n", downloader.error().to_string().c_str());
    return 1;
  }
  qelmar::DownloadRequest request{argv[1], argv[2], argv[3], std::strtoull(argv[4], nullptr, 10),
                                  0};
  std::uint64_t calls = 0;
  const auto start = std::chrono::steady_clock::now();
  auto report = downloader->download(request, [&](std::uint64_t, std::uint64_t) { ++calls; });
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().to_string().c_str());
    return 1;
  }
  std::printf("%.3f s, %llu progress calls\n", elapsed.count(),
              static_cast<unsigned long long>(calls));
  return 0;
}
