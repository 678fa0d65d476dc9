#pragma once
// A small blocking HTTPS client shared by every network user of the core library.
//
// Each thread keeps its libcurl handles between requests, and with them the connections they
// opened, which the thread's next request to the same server takes up again if it trusts the
// same certificates (see kept_handles.hpp). TLS verification is always on; only https
// is spoken, and redirects are followed to https addresses only (at most 10). The caller picks
// the timeouts. Transport failures (connecting, TLS, timeouts, a connection dropped part-way)
// are CoreError::http with libcurl's own text.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/http/http_status.hpp"

namespace qelmar {

struct HttpClientOptions {
  // Bounds the whole request, from connecting to the last body byte; zero: no bound.
  std::chrono::milliseconds timeout{0};
  // Bounds connecting, TLS handshake included; zero: libcurl's default.
  std::chrono::milliseconds connect_timeout{0};
  // Fails a transfer that receives no byte for this long (whole seconds); zero: no bound.
  std::chrono::milliseconds idle_timeout{0};
  // A PEM file of CA certificates trusted in addition to the system's (tests and demo builds).
  std::filesystem::path extra_ca_file{};
};

struct HttpResponse {
  HttpStatus status;
  // The body as received. Left empty for a client or server error status (400 to 599), whose
  // body is never read.
  std::string body;
};

// Callbacks of a streamed GET. `on_status` runs once with the final status (after redirects)
// before the first body byte, or after the transfer when the body is empty. `on_body` receives
// the body in pieces as they arrive. An error from either stops the transfer, and the request
// returns that error unchanged. `on_content_length`, when set, runs once right after `on_status`
// accepted the status, with the response's Content-Length (empty when the server sent none).
// A stop requested through `stop` ends the request with CoreError::cancelled("transfer"): before
// the next piece is delivered, and within about a second while nothing arrives.
struct HttpStreamHandler {
  std::function<Result<void>(HttpStatus)> on_status;
  std::function<Result<void>(std::string_view)> on_body;
  std::function<void(std::optional<std::uint64_t>)> on_content_length = {};
  std::stop_token stop = {};
};

// Safe to share between threads: each thread runs its requests on handles of its own, and the
// options and the extra CA are read only.
class HttpClient {
 public:
  // Fails with CoreError::http when libcurl cannot be initialised or the extra CA file cannot
  // be read.
  static Result<HttpClient> create(HttpClientOptions options = {});

  // GET `url` and return the status and body.
  Result<HttpResponse> get(const std::string& url) const;

  // GET `url` with extra request header lines ("Range: bytes=100-") and stream the response
  // through `handler`. Returns the final status.
  Result<HttpStatus> get_stream(const std::string& url, const std::vector<std::string>& headers,
                                const HttpStreamHandler& handler) const;

  const HttpClientOptions& options() const noexcept { return options_; }

 private:
  struct ExtraCa;
  HttpClient(HttpClientOptions options, std::shared_ptr<const ExtraCa> extra_ca);

  HttpClientOptions options_;
  std::shared_ptr<const ExtraCa> extra_ca_;
};

// Closes the connections that the calling thread keeps from its earlier requests, for a caller
// that will not ask their servers again (a test about to stop its server, which would otherwise
// wait for them to go idle). Later requests open new ones.
void close_kept_connections() noexcept;

}  // namespace qelmar
