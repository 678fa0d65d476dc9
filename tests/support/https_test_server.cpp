#include "tests/support/https_test_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/http/http_client.hpp"

namespace qelmar::test {

// What a served path answers with: bytes in memory or a file read at each request.
struct HttpsTestServer::Body {
  std::string bytes;
  std::filesystem::path file;
  bool from_file = false;

  std::uint64_t size() const {
    if (!from_file) return bytes.size();
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    // A file whose size cannot be read counts as 0 bytes, so a range that is honoured on it gets
    // 416.
    return ec ? 0 : size;
  }
};

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// "bytes=START-" or "bytes=START-END"; anything else (several ranges, suffix ranges) is
// treated as no range.
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> parse_range(
    const std::string& value) {
  constexpr std::string_view prefix = "bytes=";
  if (value.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string_view rest(value);
  rest.remove_prefix(prefix.size());
  auto dash = rest.find('-');
  // A dash at the very start is the suffix form, such as "bytes=-500"; a comma means several
  // ranges.
  if (dash == std::string_view::npos || dash == 0 || rest.find(',') != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t first = 0;
  auto [end_first, ec_first] = std::from_chars(rest.data(), rest.data() + dash, first);
  // from_chars stops at the first character that is no digit, so the end position is compared as
  // well: "bytes=1x-5" is refused. A number too large for 64 bits fails through the error code.
  if (ec_first != std::errc() || end_first != rest.data() + dash) return std::nullopt;
  auto last_text = rest.substr(dash + 1);
  // "bytes=100-" gives 100 and no end, while "bytes=100-199" gives 100 and 199.
  if (last_text.empty()) return std::make_pair(first, std::optional<std::uint64_t>());
  std::uint64_t last = 0;
  auto [end_last, ec_last] =
      std::from_chars(last_text.data(), last_text.data() + last_text.size(), last);
  if (ec_last != std::errc() || end_last != last_text.data() + last_text.size() || last < first) {
    return std::nullopt;
  }
  return std::make_pair(first, std::optional<std::uint64_t>(last));
}

}  // namespace

HttpsTestServer::HttpsTestServer() : certificates_(make_test_certificates(folder_.path())) {
  server_ = std::make_unique<httplib::SSLServer>(certificates_.server_cert.c_str(),
                                                 certificates_.server_key.c_str());
  if (!server_->is_valid()) throw std::runtime_error("test server: invalid TLS setup");
  // In seconds: the server drops a kept connection that has been idle this long.
  server_->set_keep_alive_timeout(1);
  auto dispatcher = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  // The library knows only these catch-all routes. The lookup by path happens in dispatch, so
  // answers can be added or removed after the server has started.
  server_->Get(".*", dispatcher);
  server_->Post(".*", dispatcher);
  server_->Put(".*", dispatcher);
  server_->Delete(".*", dispatcher);
  // The system picks the port, so several test servers can run side by side.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind to 127.0.0.1");
  // The socket is listening once bound; the thread only accepts.
  thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so a server stopped too early would never end.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsTestServer::~HttpsTestServer() { stop(); }

void HttpsTestServer::stop() {
  // A connection this thread keeps open would hold the server's stop for its idle timeout.
  close_kept_connections();
  if (server_) server_->stop();
  // After the first stop the thread is no longer joinable, so the destructor can follow an
  // explicit stop without joining twice.
  if (thread_.joinable()) thread_.join();
}

std::string HttpsTestServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string HttpsTestServer::localhost_url(std::string_view path) const {
  return "https://localhost:" + std::to_string(port_) + std::string(path);
}

void HttpsTestServer::handle(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

void HttpsTestServer::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  handlers_.erase(path);
}

void HttpsTestServer::serve_bytes(const std::string& path, std::string bytes,
                                  ServeOptions options) {
  // The body is shared by the registered handler, the copies dispatch makes and the responses
  // still being sent, so it outlives a remove or a replacement in the middle of a transfer.
  auto body = std::make_shared<Body>();
  body->bytes = std::move(bytes);
  serve(path, std::move(body), std::move(options));
}

void HttpsTestServer::serve_file(const std::string& path, std::filesystem::path file,
                                 ServeOptions options) {
  auto body = std::make_shared<Body>();
  body->file = std::move(file);
  body->from_file = true;
  serve(path, std::move(body), std::move(options));
}

void HttpsTestServer::serve_status(const std::string& path, int status, std::string body) {
  handle(path,
         [status, body = std::move(body)](const httplib::Request&, httplib::Response& response) {
           response.status = status;
           response.set_content(body, "text/plain");
         });
}

void HttpsTestServer::redirect(const std::string& path, std::string location, int status) {
  handle(path, [status, location = std::move(location)](const httplib::Request&,
                                                        httplib::Response& response) {
    response.status = status;
    response.set_header("Location", location);
  });
}

void HttpsTestServer::serve(const std::string& path, std::shared_ptr<const Body> body,
                            ServeOptions options) {
  // The counter sits behind a shared pointer because dispatch runs a copy of the handler; a
  // counter held by value would start afresh with each request.
  auto drops_left = std::make_shared<std::atomic<unsigned>>(options.drops);
  handle(path, [body = std::move(body), options = std::move(options), drops_left](
                   const httplib::Request& request, httplib::Response& response) {
    // The size is taken anew for each request, so a file that changed between two requests is
    // announced with its current length.
    const std::uint64_t size = body->size();
    std::uint64_t first = 0;
    std::uint64_t length = size;
    response.status = 200;
    response.set_header("Accept-Ranges", "bytes");
    if (!options.ignore_range && request.has_header("Range")) {
      if (auto range = parse_range(request.get_header_value("Range"))) {
        // This also covers an empty body, where size - 1 below would wrap around.
        if (range->first >= size) {
          response.status = 416;
          response.set_header("Content-Range", "bytes */" + std::to_string(size));
          return;
        }
        first = range->first;
        // Both ends are inclusive. For 1000 bytes, "bytes=900-" gives last 999, length 100 and the
        // header "bytes 900-999/1000"; an end of 5000 is cut to 999 too.
        const std::uint64_t last = std::min(range->second.value_or(size - 1), size - 1);
        length = last - first + 1;
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                 std::to_string(last) + "/" + std::to_string(size));
      }
    }
    std::optional<std::uint64_t> drop_after;
    if (options.drop_after) {
      // Requests can run on several threads at once, so each claims a drop atomically. A failed
      // exchange reloads `left`, and after a successful one it still holds the value before the
      // decrement, so more than 0 means claimed. With drops = 2, the first two requests claim one
      // and the third is answered in full.
      unsigned left = drops_left->load();
      while (left > 0 && !drops_left->compare_exchange_weak(left, left - 1)) {
      }
      // The limit counts from the start of this answer, not of the body: a range from 500 with
      // drop_after 100 breaks off before body byte 600.
      if (left > 0) drop_after = std::min(*options.drop_after, length);
    }
    // Opened for each request, so parallel downloads do not share a file position; the provider's
    // copy of the pointer keeps the file open until the response is done.
    std::shared_ptr<std::FILE> file;
    if (body->from_file) {
      file.reset(std::fopen(body->file.c_str(), "rb"), FileCloser());
      if (!file) {
        response.status = 500;
        return;
      }
    }
    // The library announces the full length and then asks for the data piece by piece, after this
    // handler has returned. A cut therefore leaves the client with fewer bytes than promised. The
    // offset is relative to the answer, hence `first` is added to it below.
    response.set_content_provider(
        static_cast<size_t>(length), options.content_type,
        [body, file, first, drop_after, pause = options.pause](size_t offset, size_t remaining,
                                                               httplib::DataSink& sink) {
          if (drop_after && offset >= *drop_after) return false;  // closes the connection
          // The pause comes before each piece of at most 64 KiB, so a body of 256 KiB takes at
          // least four pauses.
          if (pause.count() > 0) std::this_thread::sleep_for(pause);
          size_t count = std::min<size_t>(remaining, 64 * 1024);
          // Ends the piece exactly at the cut: with drop_after 100000 on a longer answer, pieces
          // of 65536 and 34464 bytes go out, and the next call breaks off.
          if (drop_after) count = std::min<size_t>(count, *drop_after - offset);
          if (!body->from_file) {
            return sink.write(body->bytes.data() + first + offset, count);
          }
          std::array<char, 64 * 1024> buffer;
          if (std::fseek(file.get(), static_cast<long>(first + offset), SEEK_SET) != 0) {
            return false;
          }
          size_t got = std::fread(buffer.data(), 1, count, file.get());
          // The file has become shorter than the announced length, so the transfer is broken off.
          if (got == 0) return false;
          return sink.write(buffer.data(), got);
        });
  });
}

void HttpsTestServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  // Ranges are answered by the handlers themselves (including "ignore the range"), so the
  // library must not cut the body again.
  const_cast<httplib::Request&>(request).ranges.clear();
  // The handler is copied under the lock and run after its release. A slow answer thus does not
  // hold up other requests, and a handler may itself call handle or remove without locking the
  // mutex twice.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so requests answered with 404 are counted as well.
    requests_[request.path].push_back(request.headers);
    client_ports_.insert(request.remote_port);
    if (auto it = handlers_.find(request.path); it != handlers_.end()) handler = it->second;
  }
  if (!handler) {
    response.status = 404;
    response.set_content("Not Found", "text/plain");
    return;
  }
  handler(request, response);
}

std::size_t HttpsTestServer::request_count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = requests_.find(path);
  return it == requests_.end() ? 0 : it->second.size();
}

std::size_t HttpsTestServer::total_requests() const {
  std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const auto& [path, list] : requests_) total += list.size();
  return total;
}

// Gives one entry per request to the path, in the order they were recorded. A request without the
// header adds an empty string, so entry n still belongs to request n.
std::vector<std::string> HttpsTestServer::header_values(const std::string& path,
                                                        const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> values;
  if (auto it = requests_.find(path); it != requests_.end()) {
    for (const auto& headers : it->second) {
      auto found = headers.find(name);
      values.push_back(found == headers.end() ? std::string() : found->second);
    }
  }
  return values;
}

// Counts the distinct client ports seen: three requests over one kept connection share a port and
// count as one.
std::size_t HttpsTestServer::connection_count() const {
  std::lock_guard lock(mutex_);
  return client_ports_.size();
}

// Only the records are cleared; the registered answers stay in place.
void HttpsTestServer::reset_counts() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  client_ports_.clear();
}

}  // namespace qelmar::test
