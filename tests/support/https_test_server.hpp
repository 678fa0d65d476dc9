#pragma once
// An HTTPS server on 127.0.0.1 for tests, on a port chosen by the system.
//
//   qelmar::test::HttpsTestServer server;            // certificates made, listening, own thread
//   server.serve_bytes("/pkg.zip", bytes);           // 200, or 206/416 for a Range request
//   server.serve_status("/gone", 404);
//   auto client = qelmar::HttpClient::create({.extra_ca_file = server.ca_file()});
//   client->get(server.url("/pkg.zip"));
//   server.request_count("/pkg.zip");                // requests seen per path
//
// Serving options fake faulty servers: ignore_range answers 200 with the whole body to a Range
// request, drop_after closes the connection after that many body bytes (for the first `drops`
// responses), pause waits before every block of at most 64 KiB (a slow line). handle() registers
// any handler. Unknown paths answer 404. Everything may be called while the server runs; the
// destructor stops it.

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_certificates.hpp"

namespace qelmar::test {

// How HttpsTestServer::serve_bytes and serve_file answer.
struct HttpsServeOptions {
  // Answer 200 with the whole body even when the request asks for a range.
  bool ignore_range = false;
  // Close the connection after this many body bytes of a response...
  std::optional<std::uint64_t> drop_after{};
  // ...for this many responses; later ones are served whole.
  unsigned drops = std::numeric_limits<unsigned>::max();
  std::string content_type = "application/octet-stream";
  // Waits this long before sending each block of at most 64 KiB.
  std::chrono::milliseconds pause{0};
};

class HttpsTestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  using ServeOptions = HttpsServeOptions;

  // Throws std::runtime_error when the certificates or the listening socket cannot be made.
  HttpsTestServer();
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const noexcept { return port_; }
  // "https://127.0.0.1:<port>" + path.
  std::string url(std::string_view path) const;
  // "https://localhost:<port>" + path.
  std::string localhost_url(std::string_view path) const;
  // The test CA's PEM file.
  const std::filesystem::path& ca_file() const noexcept { return certificates_.ca_cert; }
  const TestCertificates& certificates() const noexcept { return certificates_; }

  // GET handlers for an exact path (query strings are not part of the path).
  void handle(const std::string& path, Handler handler);
  // Serves `bytes` with real single-range support: 206 with Content-Range, 416 past the end.
  void serve_bytes(const std::string& path, std::string bytes, ServeOptions options = {});
  // Like serve_bytes, streaming the file from disk at each request (large files welcome).
  void serve_file(const std::string& path, std::filesystem::path file, ServeOptions options = {});
  // Answers `status` with `body` (as text/plain).
  void serve_status(const std::string& path, int status, std::string body = {});
  // Answers `status` with a Location header.
  void redirect(const std::string& path, std::string location, int status = 302);
  void remove(const std::string& path);

  // Requests received for `path` (all methods), and in total.
  std::size_t request_count(const std::string& path) const;
  std::size_t total_requests() const;
  // The connections that requests came on (told apart by the client's port).
  std::size_t connection_count() const;
  // The value of header `name` in each request for `path`, in order ("" where absent).
  std::vector<std::string> header_values(const std::string& path, const std::string& name) const;
  void reset_counts();

  // Stops listening (later connections are refused); the destructor calls it as well.
  void stop();

 private:
  struct Body;
  void serve(const std::string& path, std::shared_ptr<const Body> body, ServeOptions options);
  void dispatch(const httplib::Request& request, httplib::Response& response);

  TempDir folder_;
  TestCertificates certificates_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, std::vector<httplib::Headers>> requests_;
  std::set<int> client_ports_;
};

}  // namespace qelmar::test
