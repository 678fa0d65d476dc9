/*
 * Runs HttpClient against the fixture's local HTTPS server and checks both sides: the result the
 * caller gets, and the server's counts of requests and connections. The fixture's client() trusts
 * the server's CA, while the tests of refused trust build a client without it. Connections are
 * kept per thread and per trust, not per client, so the counts in the later tests depend on which
 * thread asked and in what order.
 */
#include "core/http/http_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/https_test_server.hpp"

namespace qelmar {
namespace {

using namespace std::chrono_literals;
using test::HttpsTestServer;

class HttpClientTest : public ::testing::Test {
 protected:
  // Builds a new client on each call. The trust text comes from the same CA file, so it is equal
  // for all of them, and their requests on one thread borrow the same kept handle.
  HttpClient client(std::chrono::milliseconds timeout = 5s) {
    auto made = HttpClient::create({.timeout = timeout, .extra_ca_file = server.ca_file()});
    EXPECT_TRUE(made) << made.error();
    return *made;
  }

  // GoogleTest makes a new fixture object for each test, so request and connection counts do not
  // carry over from one test to the next.
  HttpsTestServer server;
};

TEST_F(HttpClientTest, GetsBodyAndStatus) {
  server.serve_bytes("/catalog.json", "{\"items\":[]}");
  auto response = client().get(server.url("/catalog.json"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, HttpStatus{200});
  EXPECT_EQ(response->body, "{\"items\":[]}");
  // The certificate names localhost as well as the address.
  auto by_name = client().get(server.localhost_url("/catalog.json"));
  ASSERT_TRUE(by_name) << by_name.error();
  EXPECT_EQ(by_name->body, "{\"items\":[]}");
}

// The body is not empty on purpose: its first piece makes write_body deliver the status, the
// status callback inside get() refuses it, and get() turns that refusal back into an answer with
// the body left empty.
TEST_F(HttpClientTest, ErrorStatusIsAnAnswerWithoutBody) {
  server.serve_status("/missing", 404, "no such thing");
  auto response = client().get(server.url("/missing"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status.to_string(), "404 Not Found");
  EXPECT_TRUE(response->body.empty());
}

TEST_F(HttpClientTest, RefusesServerOutsideTheTrustStore) {
  server.serve_bytes("/x", "x");
  auto plain = HttpClient::create({.timeout = 5s});
  ASSERT_TRUE(plain);
  auto response = plain->get(server.url("/x"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
  EXPECT_FALSE(response.error().detail().empty());
  // Verification fails during the TLS handshake, before any request is sent, so the server has
  // nothing to count.
  EXPECT_EQ(server.request_count("/x"), 0u);
}

TEST_F(HttpClientTest, FollowsRedirectsToHttpsOnly) {
  server.serve_bytes("/target", "arrived");
  server.redirect("/to-https", server.url("/target"));
  auto followed = client().get(server.url("/to-https"));
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->body, "arrived");

  // Same host and port as the server, so the scheme is what libcurl refuses here, not an
  // unreachable address.
  server.redirect("/to-http", "http://127.0.0.1:" + std::to_string(server.port()) + "/target");
  auto refused = client().get(server.url("/to-http"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Http);
  // The one request is from the https redirect above; the refused redirect added none.
  EXPECT_EQ(server.request_count("/target"), 1u);

  server.redirect("/loop", server.url("/loop"));
  auto looped = client().get(server.url("/loop"));
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind(), ErrorKind::Http);
  EXPECT_EQ(server.request_count("/loop"), 11u);  // the first request and ten redirects
}

TEST_F(HttpClientTest, RefusesPlainHttpAddresses) {
  auto response = client().get("http://127.0.0.1:" + std::to_string(server.port()) + "/x");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
  // libcurl rejects the scheme before it connects, so the server sees nothing at all.
  EXPECT_EQ(server.total_requests(), 0u);
}

TEST_F(HttpClientTest, StreamsWithExtraHeadersAndStopsOnCallbackError) {
  server.serve_bytes("/blob", "0123456789");
  std::string received;
  HttpStreamHandler collect{[](HttpStatus) -> Result<void> { return {}; },
                            [&](std::string_view piece) -> Result<void> {
                              received.append(piece);
                              return {};
                            }};
  // An open range from offset 4 of ten bytes leaves bytes 4 to 9, six in all, which the server
  // answers with 206 instead of 200.
  auto status = client().get_stream(server.url("/blob"), {"Range: bytes=4-"}, collect);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->code, 206);
  EXPECT_EQ(received, "456789");
  EXPECT_EQ(server.header_values("/blob", "Range"), std::vector<std::string>{"bytes=4-"});

  bool body_seen = false;
  // The status is delivered before the first piece, so an error here ends the transfer with
  // on_body never called. libcurl then reports a write failure of its own, but get_stream looks at
  // the callback's error first and returns that one unchanged.
  HttpStreamHandler refuse{
      [](HttpStatus status) -> Result<void> {
        return fail(CoreError::download_failed("status " + status.to_string()));
      },
      [&](std::string_view) -> Result<void> {
        body_seen = true;
        return {};
      }};
  auto stopped = client().get_stream(server.url("/blob"), {}, refuse);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), CoreError::download_failed("status 200 OK"));
  EXPECT_FALSE(body_seen);
}

// With no body to trigger it from write_body, the status is delivered by get_stream after the
// transfer. The empty on_body is allowed because write_body tests it before calling.
TEST_F(HttpClientTest, StatusCallbackRunsForEmptyBody) {
  server.serve_status("/empty", 204);
  std::optional<HttpStatus> seen;
  HttpStreamHandler handler{[&](HttpStatus status) -> Result<void> {
                              seen = status;
                              return {};
                            },
                            {}};
  auto status = client().get_stream(server.url("/empty"), {}, handler);
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->code, 204);
}

TEST_F(HttpClientTest, ReportsTheContentLengthWhenTheServerSendsOne) {
  server.serve_bytes("/sized", std::string(70000, 's'));
  server.handle("/chunked", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream",
                                          [](size_t, httplib::DataSink& sink) {
                                            sink.write("abc", 3);
                                            sink.done();
                                            return true;
                                          });
  });
  struct Case {
    std::string path;
    std::optional<std::uint64_t> length;
  };
  for (const Case& c : {Case{"/sized", 70000}, Case{"/chunked", std::nullopt}}) {
    int calls = 0;
    // A start value that neither case expects, so a callback that never ran cannot pass for the
    // missing length of the chunked answer.
    std::optional<std::uint64_t> seen{12345};
    std::size_t received = 0;
    HttpStreamHandler handler{[](HttpStatus) -> Result<void> { return {}; },
                              [&](std::string_view piece) -> Result<void> {
                                EXPECT_EQ(calls, 1) << "length comes before the body";
                                received += piece.size();
                                return {};
                              },
                              [&](std::optional<std::uint64_t> length) {
                                ++calls;
                                seen = length;
                              }};
    auto status = client().get_stream(server.url(c.path), {}, handler);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(calls, 1) << c.path;
    // libcurl gives -1 as the length of a chunked answer, which deliver_status turns into an empty
    // optional; 70000 passes through as it is.
    EXPECT_EQ(seen, c.length) << c.path;
    EXPECT_GT(received, 0U);
  }
}

TEST_F(HttpClientTest, DroppedConnectionIsAnHttpError) {
  // The status has already been accepted as 200 when the connection drops, so get() must report
  // the failure and not hand back the part of the body it collected.
  server.serve_bytes("/cut", std::string(200000, 'x'), {.drop_after = 70000});
  auto response = client().get(server.url("/cut"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
}

TEST_F(HttpClientTest, TimeoutAndRefusedConnectionAreHttpErrors) {
  server.handle("/slow", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(1500ms);
    response.set_content("late", "text/plain");
  });
  // The limit of 300 ms covers the whole request and runs out well before the handler's 1500 ms
  // sleep ends.
  auto slow = client(300ms).get(server.url("/slow"));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), ErrorKind::Http);

  // Taken before the stop, so that the request goes to a port where the server no longer listens.
  const std::string gone = server.url("/x");
  server.stop();
  auto refused = client().get(gone);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Http);
}

// The socket of this process whose local port is `port`, or -1.
int socket_on_local_port(int port) {
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // getsockname fails for a number that is not an open socket, which skips it. The port is in
    // network byte order and is converted before comparing.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

TEST_F(HttpClientTest, AThreadKeepsItsConnectionForItsNextRequestsThatTrustTheSame) {
  int client_port = -1;
  server.handle("/doc", [&](const httplib::Request& request, httplib::Response& response) {
    // The port the server sees as remote is the local port of the client's socket, which is how
    // the socket is found below.
    client_port = request.remote_port;
    response.set_content("doc", "text/plain");
  });
  // Clients made apart from the same CA file share the thread's connection.
  for (int i = 0; i < 3; ++i) {
    auto response = client().get(server.url("/doc"));
    ASSERT_TRUE(response) << response.error();
  }
  EXPECT_EQ(server.connection_count(), 1U);
  // The kept connection's socket is not handed to programs started meanwhile.
  const int fd = socket_on_local_port(client_port);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

  // Another thread opens its own.
  std::thread([&] { ASSERT_TRUE(client().get(server.url("/doc"))); }).join();
  // The map of kept handles is thread-local, so the new thread starts with none and has to
  // connect.
  EXPECT_EQ(server.connection_count(), 2U);

  // A client that does not trust the server's CA never rides on a connection that one which
  // does opened: it is refused, and its request never reaches the server.
  auto plain = HttpClient::create({.timeout = 5s});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->get(server.url("/doc")));
  // Three requests from the loop and one from the other thread. The plain client's trust text is
  // empty, so it was lent a different handle and had to pass a handshake of its own.
  EXPECT_EQ(server.request_count("/doc"), 4U);

  // A connection that the server closed is not taken up again.
  server.handle("/last", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Connection", "close");
    response.set_content("last", "text/plain");
  });
  ASSERT_TRUE(client().get(server.url("/last")));
  auto after = client().get(server.url("/doc"));
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->body, "doc");
  // The first connection served the loop and /last, the second belonged to the other thread, and
  // the third was opened for this /doc. The refused handshake is not counted.
  EXPECT_EQ(server.connection_count(), 3U);
}

TEST_F(HttpClientTest, ARequestFromInsideAnotherOnTheSameThreadGetsAHandleOfItsOwn) {
  server.serve_bytes("/outer", std::string(300000, 'o'));
  server.serve_bytes("/inner", "inner");
  std::string outer;
  std::string inner;
  const HttpClient http = client();
  HttpStreamHandler handler{
      [](HttpStatus) -> Result<void> { return {}; },
      [&](std::string_view piece) -> Result<void> {
        // Nests once, on the first piece: afterwards `inner` is filled and the remaining pieces
        // are just collected.
        if (inner.empty()) {
          // The outer request still has the thread's handle marked as lent, so lend_handle makes a
          // separate one, which is closed when the nested request ends.
          auto nested = http.get(server.url("/inner"));
          if (!nested) return fail(nested.error());
          inner = nested->body;
        }
        outer.append(piece);
        return {};
      },
  };
  auto status = http.get_stream(server.url("/outer"), {}, handler);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(inner, "inner");
  EXPECT_EQ(outer, std::string(300000, 'o'));
  // The outer connection stays kept for the thread's next request.
  ASSERT_TRUE(http.get(server.url("/inner")));
  // One connection for the outer request and one for the nested. The last request adds none,
  // because it takes up the outer one again.
  EXPECT_EQ(server.connection_count(), 2U);
}

TEST(HttpClientCreate, UnreadableCaFileIsAnHttpError) {
  test::TempDir dir;
  // The two files fail at different steps of create(): the missing one cannot be opened, while the
  // junk one opens but yields no certificate.
  auto missing = HttpClient::create({.extra_ca_file = dir / "none.pem"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Http);
  auto not_pem = HttpClient::create({.extra_ca_file = dir.write("junk.pem", "junk")});
  ASSERT_FALSE(not_pem);
  EXPECT_EQ(not_pem.error().kind(), ErrorKind::Http);
}

}  // namespace
}  // namespace qelmar
