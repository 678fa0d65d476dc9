// What do the stop checks cost a whole install? Download (loopback HTTPS) and install of a
// 256 MiB package of 256 files through RizovevManager, once with the stop token of a live stop
// source, as the task runner passes it (checks between blocks and entries, libcurl's progress
// callback on), and once with an empty token, which turns the checks into a test of a null
// pointer and leaves libcurl's callback off: the same install path without them. Runs alternate;
// best of five each. Goal: ratio at most 1.02.

#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "core/manager/manager.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string file_sha256(const fs::path& path) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::vector<char> buffer(1 << 16);
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
    EVP_DigestUpdate(context, buffer.data(), n);
  }
  std::fclose(file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  std::string out;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    out += pair;
  }
  return out;
}

// 256 stored entries of 1 MiB of random bytes under one folder.
bool make_package(const fs::path& path) {
  std::vector<std::string> contents(256, std::string(1 << 20, '\0'));
  std::mt19937_64 random(11);
  for (auto& content : contents) {
    for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
      const auto value = random();
      std::memcpy(content.data() + i, &value, 8);
    }
  }
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    zip_source_t* source = zip_source_buffer(archive, contents[i].data(), contents[i].size(), 0);
    const std::string name = "pack/file-" + std::to_string(i) + ".bin";
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) return false;
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  return zip_close(archive) == 0;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  qelmar::test::TempDir work;
  qelmar::test::HttpsTestServer server;
  const auto package = work / "pack.zip";
  if (!make_package(package)) {
    std::fprintf(stderr, "cannot write the package\n");
    return 1;
  }
  server.serve_file("/pack.zip", package);

  qelmar::CatalogItem item;
  item.id = "bench-pack";
  item.name = "bench";
  item.kind = qelmar::PackageKind::Asset;
  item.format = qelmar::PackageFormat::ZipAsset;
  item.version = "1.0.0";
  item.download_url = server.url("/pack.zip");
  item.sha256 = file_sha256(package);
  item.size_bytes = fs::file_size(package);
  item.install_name = "bench-pack";

  // One download and install; answers its time or a negative number on failure.
  auto install_once = [&](const fs::path& folder, std::stop_token stop) {
    fs::remove_all(folder);
    auto manager = qelmar::RizovevManager::open(folder / "state.sqlite", server.ca_file());
    if (!manager) return -1.0;
    const auto start = Clock::now();
    auto report = manager->download_item(
        item, folder / "downloads" / "bench-pack-1.0.0.zip", [](std::uint64_t, std::uint64_t) {},
        stop);
    if (!report) return -1.0;
    auto receipt = manager->install_item(item, report->path, folder / "assets", {}, stop);
    if (!receipt) return -1.0;
    return seconds(Clock::now() - start);
  };

  std::stop_source live;  // never asked to stop
  double with_checks = 1e9;
  double without_checks = 1e9;
  for (int run = 0; run < 5; ++run) {
    const double plain = install_once(work / "plain", {});
    const double checked = install_once(work / "checked", live.get_token());
    if (plain < 0 || checked < 0) {
      std::fprintf(stderr, "an install failed\n");
      return 1;
    }
    without_checks = std::min(without_checks, plain);
    with_checks = std::min(with_checks, checked);
  }
  std::printf("package: %llu bytes, 256 files, download over loopback HTTPS + install\n",
              static_cast<unsigned long long>(item.size_bytes));
  std::printf("install without stop checks (baseline): %.3f s\n", without_checks);
  std::printf("install with stop checks:               %.3f s\n", with_checks);
  std::printf("ratio with / without: %.3f (target <= 1.02)\n", with_checks / without_checks);
  return 0;
}
