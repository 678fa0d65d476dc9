#include "core/http/http_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <array>
#include <optional>
#include <utility>

#include "core/error/error.hpp"
#include "core/error/stop.hpp"
#include "core/http/ca_bundle.hpp"
#include "core/http/curl_handle.hpp"
#include "core/http/kept_handles.hpp"

namespace qelmar {

using http_detail::BioDeleter;
using http_detail::CertificateList;

// The certificates of the extra CA file, parsed once when the client is built and added to
// the trust store of every TLS connection the client opens. `trust` names them for the kept
// connections (see kept_handles.hpp): their SHA-256 fingerprints, in the file's order.
struct HttpClient::ExtraCa {
  CertificateList certificates;
  std::string trust;
};

namespace {

std::string openssl_error_text() {
  std::array<char, 256> text{};
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// What a request adds to the trust store of each connection it opens: the system's CA bundle,
// parsed once for the whole process, in place of libcurl's own reading of the file, and the
// client's extra CA certificates.
struct TrustAdditions {
  const http_detail::CaBundle* system_bundle = nullptr;
  const CertificateList* extra = nullptr;
};

// libcurl calls this with the OpenSSL context of each new connection before the handshake.
CURLcode add_trust(CURL*, void* ssl_ctx, void* user) {
  const auto& additions = *static_cast<const TrustAdditions*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (additions.system_bundle != nullptr)
    http_detail::add_to_store(*additions.system_bundle, store);
  if (additions.extra != nullptr) {
    for (const auto& cert : *additions.extra) {
      // A certificate already in the store is reported as an error; it is trusted all the same.
      X509_STORE_add_cert(store, cert.get());
    }
  }
  ERR_clear_error();
  return CURLE_OK;
}

// State of one transfer, shared with libcurl's write callback.
struct Transfer {
  CURL* handle = nullptr;
  const HttpStreamHandler* handler = nullptr;
  bool status_seen = false;
  // Set when a callback stopped the transfer with an error of its own.
  std::optional<CoreError> error;
};

Result<void> deliver_status(Transfer& transfer) {
  transfer.status_seen = true;
  long code = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &code);
  if (transfer.handler->on_status) {
    if (auto accepted = transfer.handler->on_status(HttpStatus{code}); !accepted) return accepted;
  }
  if (transfer.handler->on_content_length) {
    curl_off_t length = -1;
    std::optional<std::uint64_t> known;
    if (curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK &&
        length >= 0) {
      known = static_cast<std::uint64_t>(length);
    }
    transfer.handler->on_content_length(known);
  }
  return {};
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (auto go_on = stop_point(transfer.handler->stop, "transfer"); !go_on) {
    transfer.error = std::move(go_on.error());
    return length == 0 ? 1 : 0;
  }
  if (!transfer.status_seen) {
    if (auto accepted = deliver_status(transfer); !accepted) {
      transfer.error = std::move(accepted.error());
      return length == 0 ? 1 : 0;  // any other count than `length` stops libcurl
    }
  }
  if (length == 0 || !transfer.handler->on_body) return length;
  if (auto taken = transfer.handler->on_body(std::string_view(data, length)); !taken) {
    transfer.error = std::move(taken.error());
    return 0;
  }
  return length;
}

// libcurl calls this often during a transfer and about once a second while it waits, so that
// a stop ends a stalled request as well.
int check_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (auto go_on = stop_point(transfer.handler->stop, "transfer"); !go_on) {
    transfer.error = std::move(go_on.error());
    return 1;
  }
  return 0;
}

// Opens the sockets of the connections, closed on exec: a kept connection outlives its request,
// and a program started meanwhile must not inherit it.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
#ifdef SOCK_CLOEXEC
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#else
  const curl_socket_t fd = ::socket(address->family, address->socktype, address->protocol);
  if (fd != CURL_SOCKET_BAD) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

long whole_seconds(std::chrono::milliseconds duration) {
  auto seconds = std::chrono::ceil<std::chrono::seconds>(duration).count();
  return static_cast<long>(seconds);
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options, std::shared_ptr<const ExtraCa> extra_ca)
    : options_(std::move(options)), extra_ca_(std::move(extra_ca)) {}

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  QELMAR_CHECK(http_detail::ensure_curl_initialised());
  std::shared_ptr<const ExtraCa> extra_ca;
  if (!options.extra_ca_file.empty()) {
    const std::string path = options.extra_ca_file.string();
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) {
      return fail(CoreError::http("cannot read CA file " + path + ": " + openssl_error_text()));
    }
    auto loaded = std::make_shared<ExtraCa>();
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      loaded->certificates.emplace_back(cert);
    }
    ERR_clear_error();  // the loop ends on a "no start line" error at the end of the file
    if (loaded->certificates.empty()) {
      return fail(CoreError::http("no certificate in CA file " + path));
    }
    for (const auto& cert : loaded->certificates) {
      std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
      unsigned int length = 0;
      if (X509_digest(cert.get(), EVP_sha256(), digest.data(), &length) != 1) {
        return fail(CoreError::http("cannot read CA file " + path + ": " + openssl_error_text()));
      }
      loaded->trust.append(reinterpret_cast<const char*>(digest.data()), length);
    }
    extra_ca = std::move(loaded);
  }
  return HttpClient(std::move(options), std::move(extra_ca));
}

Result<HttpStatus> HttpClient::get_stream(const std::string& url,
                                          const std::vector<std::string>& headers,
                                          const HttpStreamHandler& handler) const {
  auto lent = http_detail::lend_handle(extra_ca_ ? extra_ca_->trust : std::string());
  QELMAR_CHECK(lent);
  CURL* handle = lent->get();
  auto header_list = http_detail::make_slist(headers);
  QELMAR_CHECK(header_list);

  std::array<char, CURL_ERROR_SIZE> error_text{};
  Transfer transfer{handle, &handler, false, std::nullopt};

  CURLcode setup = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_text.data());
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  // Only https, also after a redirect.
#if LIBCURL_VERSION_NUM >= 0x075500
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
  set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
  set(CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // The program reads no environment variable but HOME, so libcurl's proxy variables are off.
  set(CURLOPT_PROXY, "");
  if (options_.timeout.count() > 0) {
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  }
  if (options_.connect_timeout.count() > 0) {
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  }
  if (options_.idle_timeout.count() > 0) {
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, whole_seconds(options_.idle_timeout));
  }
  if (*header_list) set(CURLOPT_HTTPHEADER, header_list->get());
  set(CURLOPT_WRITEFUNCTION, &write_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  if (handler.stop.stop_possible()) {
    set(CURLOPT_XFERINFOFUNCTION, &check_stop);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    set(CURLOPT_NOPROGRESS, 0L);
  }
  // libcurl's own CA file is read once for the process (see ca_bundle.hpp); where it cannot be
  // read that way, libcurl reads it as usual and reports what is wrong with it.
  const std::string& bundle_path = http_detail::default_ca_bundle_path();
  const auto system_bundle =
      bundle_path.empty() ? nullptr : http_detail::shared_ca_bundle(bundle_path);
  const TrustAdditions additions{system_bundle.get(),
                                 extra_ca_ ? &extra_ca_->certificates : nullptr};
  if (system_bundle) set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  if (system_bundle || extra_ca_) {
    set(CURLOPT_SSL_CTX_FUNCTION, &add_trust);
    set(CURLOPT_SSL_CTX_DATA, const_cast<void*>(static_cast<const void*>(&additions)));
  }
  if (setup != CURLE_OK) return fail(CoreError::http(curl_easy_strerror(setup)));

  const CURLcode code = curl_easy_perform(handle);
  if (transfer.error) return fail(std::move(*transfer.error));
  if (code != CURLE_OK) {
    std::string text = error_text[0] != '\0' ? error_text.data() : curl_easy_strerror(code);
    return fail(CoreError::http(std::move(text)));
  }
  if (!transfer.status_seen) {
    QELMAR_CHECK(deliver_status(transfer));
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return HttpStatus{status};
}

Result<HttpResponse> HttpClient::get(const std::string& url) const {
  // An error status stops the transfer before its body; that is not a failure of get().
  HttpResponse response;
  bool skipped = false;
  HttpStreamHandler handler{
      [&](HttpStatus status) -> Result<void> {
        response.status = status;
        if (status.is_error()) {
          skipped = true;
          return fail(CoreError::http("error status"));
        }
        return {};
      },
      [&](std::string_view piece) -> Result<void> {
        response.body.append(piece);
        return {};
      },
  };
  auto status = get_stream(url, {}, handler);
  if (!status && !skipped) return fail(status.error());
  return response;
}

void close_kept_connections() noexcept { http_detail::close_kept_handles(); }

}  // namespace qelmar
