/*
 * Computes SHA-256 digests through an OpenSSL context that is set up once, fed any number of times
 * and finished once. The whole-file function drives that sequence block by block and checks for a
 * stop before each read. Digests come out in lower case, while the comparison accepts either case.
 */
#include "core/download/sha256.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "core/download/block_size.hpp"
#include "core/error/error.hpp"
#include "core/error/stop.hpp"
#include "core/system/file_descriptor.hpp"

namespace qelmar {

struct Sha256::Context {
  struct Deleter {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Deleter> ctx;
};

namespace {

CoreError digest_error(const char* step) {
  // OpenSSL queues errors per thread; one left behind could be taken for the failure of a later,
  // unrelated call on this thread.
  ERR_clear_error();
  return CoreError::io(std::make_error_code(std::errc::not_enough_memory),
                       std::string("SHA-256 ") + step + " failed");
}

}  // namespace

Sha256::Sha256(std::unique_ptr<Context> context) : context_(std::move(context)) {}
// The move operations and the destructor are defined here because unique_ptr needs the complete
// Context to delete it, and the header only declares that type. A moved-from object has no context
// and must not be fed or finished.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
  auto context = std::make_unique<Context>();
  context->ctx.reset(EVP_MD_CTX_new());
  if (!context->ctx || EVP_DigestInit_ex(context->ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail(digest_error("setup"));
  }
  return Sha256(std::move(context));
}

Result<void> Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_->ctx.get(), bytes.data(), bytes.size()) != 1) {
    return fail(digest_error("update"));
  }
  return {};
}

Result<std::string> Sha256::finish_hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->ctx.get(), digest.data(), &length) != 1) {
    return fail(digest_error("final"));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte gives two digits, high half first: 0xaf becomes "af", and 32 bytes become 64
    // digits.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

Result<std::string> sha256_file(const std::filesystem::path& path, std::stop_token stop) {
  auto file = FileDescriptor::open_read(path);
  QELMAR_CHECK(file);
  auto hasher = Sha256::create();
  QELMAR_CHECK(hasher);
  std::array<char, kBlockSize> buffer;
  for (;;) {
    // Checked before the first read as well, so a stop requested earlier ends the call before any
    // byte is hashed.
    QELMAR_CHECK(stop_point(stop, "verification"));
    auto count = file->read(buffer.data(), buffer.size());
    QELMAR_CHECK(count);
    if (*count == 0) break;
    // Only the bytes just read are hashed; the rest of the buffer may be uninitialized or left
    // from an earlier block.
    QELMAR_CHECK(hasher->update({buffer.data(), *count}));
  }
  return hasher->finish_hex();
}

bool same_digest(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  // Folding is done by hand so that the result does not depend on the process's locale.
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace qelmar
