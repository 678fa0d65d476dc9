// verify_bench FOLDER RUNS: records a manifest of FOLDER's tree (its parent is the install root;
// the digests are computed once, untimed), then checks the tree against it RUNS times and prints
// the best time in seconds. The check must find nothing changed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/install/manifest.hpp"
#include "core/install/verify_files.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: verify_bench FOLDER RUNS\n");
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::absolute(argv[1]).lexically_normal();
  const int runs = std::atoi(argv[2]);
  const std::filesystem::path root = folder.parent_path();
  const qelmar::FileDigests none;  // every digest is computed by the listing itself
  auto files = qelmar::manifest_of_staged(root, {{folder, folder.filename()}}, none);
  if (!files) {
    std::fprintf(stderr, "%s\n", files.error().to_string().c_str());
    return 1;
  }
  double best = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const auto report = qelmar::check_files(*files, {root});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report.changes.empty()) {
      std::fprintf(stderr, "unexpected change: %s\n", report.changes.front().path.c_str());
      return 1;
    }
    if (run == 0 || seconds < best) best = seconds;
  }
  std::printf("%.3f\n", best);
  return 0;
}
