/*
 * Checks how a PEM bundle is read, shared and put to use, with two certificate sets made in a
 * temporary directory. One path is rewritten in turn with one CA, with both and with plain text,
 * and the readings are judged by their certificate count or by verifying a server certificate
 * against a store filled from them. The steps depend on their order, since later checks look back
 * at the copy taken first.
 */
#include "core/http/ca_bundle.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <memory>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_certificates.hpp"

namespace qelmar::http_detail {
namespace {

using test::TempDir;

std::string read_text(const std::filesystem::path& path) {
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
    text.append(buffer, n);
  return text;
}

// Whether a store holding `bundle` accepts the server certificate at `server_cert`.
bool bundle_trusts(const CaBundle& bundle, const std::filesystem::path& server_cert) {
  // Declared ahead of the context and so destroyed after it: the context refers to the store and
  // the certificate until it is freed.
  std::unique_ptr<X509_STORE, void (*)(X509_STORE*)> store(X509_STORE_new(), &X509_STORE_free);
  add_to_store(bundle, store.get());
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(server_cert.c_str(), "rb"), &std::fclose);
  std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr),
                                              &X509_free);
  std::unique_ptr<X509_STORE_CTX, void (*)(X509_STORE_CTX*)> context(X509_STORE_CTX_new(),
                                                                     &X509_STORE_CTX_free);
  // No untrusted chain is passed, so the issuer has to come from the store, that is, from the
  // bundle.
  if (!cert || !context ||
      X509_STORE_CTX_init(context.get(), store.get(), cert.get(), nullptr) != 1) {
    return false;
  }
  return X509_verify_cert(context.get()) == 1;
}

TEST(CaBundle, SharedUntilTheFileChangesAndRefusedWhenItHoldsNoCertificate) {
  TempDir dir;
  std::filesystem::create_directories(dir / "first");
  std::filesystem::create_directories(dir / "second");
  const auto first = test::make_test_certificates(dir / "first");
  const auto second = test::make_test_certificates(dir / "second");
  const auto path = dir.write("bundle.pem", read_text(first.ca_cert));

  const auto one = shared_ca_bundle(path);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->certificates.size(), 1U);
  EXPECT_TRUE(bundle_trusts(*one, first.server_cert));
  EXPECT_FALSE(bundle_trusts(*one, second.server_cert));
  // Shared pointers compare by address, so equality shows the same parsed object, not an equal
  // copy.
  EXPECT_EQ(shared_ca_bundle(path), one) << "an unchanged file is not read again";

  // An update of the system's certificates is seen by the next connection.
  dir.write("bundle.pem", read_text(first.ca_cert) + read_text(second.ca_cert));
  // Two CAs make the file longer than one, so its size gives the change away even if the
  // modification time does not.
  const auto two = shared_ca_bundle(path);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->certificates.size(), 2U);
  EXPECT_TRUE(bundle_trusts(*two, second.server_cert));
  EXPECT_EQ(one->certificates.size(), 1U) << "a connection holding the old copy keeps it whole";

  // Nothing usable: the caller leaves the file to libcurl, which reports it.
  dir.write("bundle.pem", "not a certificate\n");
  EXPECT_FALSE(shared_ca_bundle(path));
  EXPECT_FALSE(shared_ca_bundle(dir / "missing.pem"));
}

}  // namespace
}  // namespace qelmar::http_detail
