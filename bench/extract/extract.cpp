// Extraction benchmark helper.
//
//   bench_extract make ARCHIVE FILES FILE_KIB   writes an archive of FILES entries of FILE_KIB
//                                               each (three quarters random, one quarter text)
//                                               in nested folders
//   bench_extract extract ARCHIVE DESTINATION   extracts it with the product's safe extraction
//                                               and prints the elapsed seconds

#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/security/zip_extract.hpp"

namespace {

int make(const char* path, unsigned long files, unsigned long file_kib) {
  int error = 0;
  zip_t* archive = zip_open(path, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    std::fprintf(stderr, "cannot create %s (libzip error %d)\n", path, error);
    return 1;
  }
  std::mt19937_64 random(42);
  const size_t size = file_kib * 1024;
  const std::string text = "plugin resource line with some repeated words\n";
  // libzip reads the sources when the archive is closed, so every content stays alive until then.
  std::vector<std::string> contents(files);
  for (unsigned long i = 0; i < files; ++i) {
    std::string& bytes = contents[i];
    bytes.resize(size);
    const size_t random_part = size / 4 * 3;
    for (size_t at = 0; at + 8 <= random_part; at += 8) {
      const auto value = random();
      std::memcpy(bytes.data() + at, &value, 8);
    }
    for (size_t at = random_part; at < size; ++at) bytes[at] = text[at % text.size()];
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), size, 0);
    const std::string name =
        "plugin/group" + std::to_string(i % 32) + "/file" + std::to_string(i) + ".dat";
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, 0) < 0) {
      std::fprintf(stderr, "%s\n", zip_strerror(archive));
      return 1;
    }
  }
  if (zip_close(archive) != 0) {
    std::fprintf(stderr, "%s\n", zip_strerror(archive));
    return 1;
  }
  return 0;
}

int extract(const char* archive, const char* destination) {
  const auto start = std::chrono::steady_clock::now();
  auto files = qelmar::extract_zip_safely_with_separator(archive, destination, false);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!files) {
    std::fprintf(stderr, "%s\n", files.error().to_string().c_str());
    return 1;
  }
  std::printf("%.3f s, %zu files\n", elapsed.count(), files->size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "make") == 0) {
    return make(argv[2], std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10));
  }
  if (argc == 4 && std::strcmp(argv[1], "extract") == 0) return extract(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s make ARCHIVE FILES FILE_KIB | extract ARCHIVE DESTINATION\n",
               argv[0]);
  return 2;
}
