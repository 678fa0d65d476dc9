/*
 * Writes test archives with libzip and computes SHA-256 digests with OpenSSL. Both digest
 * functions share one template that owns the hash context and passes an update callback to its
 * caller: a file is fed in blocks, a string in one go. The archive code turns libzip's failures
 * into exceptions and relies on ownership passing from buffer to source to archive.
 */
#include "core/install/tests/zip_builder.hpp"

#include <openssl/evp.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace qelmar::test {

void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* raw = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (raw == nullptr) throw std::runtime_error("cannot create test archive " + archive.string());
  // An exception on the way discards the archive and frees the handle; libzip writes the file only
  // in `zip_close`.
  std::unique_ptr<zip_t, void (*)(zip_t*)> zip(raw, [](zip_t* z) { zip_discard(z); });
  for (const auto& entry : entries) {
    if (!entry.name.empty() && entry.name.back() == '/') {
      if (zip_dir_add(zip.get(), entry.name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
        throw std::runtime_error("cannot add folder " + entry.name);
      continue;
    }
    // libzip copies the buffer lazily; keep it alive until zip_close by freeing it with the
    // source (freep = 1) from a malloc'd copy. An empty entry has no buffer: libzip would not
    // take one of no bytes into its care.
    void* copy = nullptr;
    if (!entry.content.empty()) {
      copy = std::malloc(entry.content.size());
      std::memcpy(copy, entry.content.data(), entry.content.size());
    }
    zip_source_t* source = zip_source_buffer(zip.get(), copy, entry.content.size(), 1);
    // Without a source nobody has taken over the copy, so it is freed here.
    if (source == nullptr) {
      std::free(copy);
      throw std::runtime_error("cannot make zip source");
    }
    // A successful add hands the source to the archive. After a failed one it still belongs to
    // this function, and freeing it frees the copy too. With the overwrite flag a repeated name
    // replaces the earlier entry.
    if (zip_file_add(zip.get(), entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) <
        0) {
      zip_source_free(source);
      throw std::runtime_error("cannot add file " + entry.name);
    }
  }
  // Only a successful close frees the handle, so the pointer is released after it. If the close
  // fails, the deleter still discards the handle.
  if (zip_close(zip.get()) != 0) throw std::runtime_error("cannot write test archive");
  (void)zip.release();
}

namespace {

// The digest of what `feed` hands to its callback, in lowercase hexadecimal.
template <class Feed>
std::string sha256_hex_with(Feed&& feed) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  feed([&ctx](const char* data, std::size_t size) { EVP_DigestUpdate(ctx.get(), data, size); });
  unsigned char digest[32];
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // The high four bits come first: byte 0xAF gives "a", then "f".
  for (unsigned i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace

std::string sha256_hex_of_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return sha256_hex_with([&in](const auto& update) {
    char buffer[65536];
    // The last short read sets the fail state but still delivers bytes, so the count is tested as
    // well. A file of 70000 bytes is fed as 65536 and then 4464.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
      update(buffer, static_cast<std::size_t>(in.gcount()));
  });
}

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex_with([bytes](const auto& update) { update(bytes.data(), bytes.size()); });
}

}  // namespace qelmar::test
