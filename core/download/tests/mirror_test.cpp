// Downloads through content-addressed mirrors: order, fallback, resumption per source, offline.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "core/download/downloader.hpp"
#include "core/download/local_source.hpp"
#include "core/download/mirror_layout.hpp"
#include "core/download/partial_digest.hpp"
#include "core/download/sha256.hpp"
#include "core/download/tests/package_bytes.hpp"
#include "core/model/identifier.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::digest_of;
using test::package_bytes;
using test::read_file;
using test::write_file;

// A TCP port that accepts connections into its backlog and never answers: a TLS handshake with
// it waits until the client gives up.
class SilentPort {
 public:
  // Port 0 from the zeroed address lets the kernel choose a free port, which getsockname then
  // reads back into the same struct. Listening is enough for clients to connect: the kernel
  // completes the TCP handshake for queued connections although accept is never called.
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  // The destructor closes the descriptor, so a copy would close it twice.
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/mirror"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(MirrorLayout, PathsAndBases) {
  const std::string digest(64, 'A');
  // The upper-case digest comes back in lower case, and its first two digits also name a folder:
  // 64 times A gives sha256/aa/ followed by all 64 digits.
  EXPECT_EQ(mirror_relative_path(digest), "sha256/aa/" + std::string(64, 'a'));
  EXPECT_TRUE(is_sha256_hex(digest));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));

  // Trailing slashes go, one or two alike, so that a slash and a relative path can be appended to
  // a base. Port and path stay as they are.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"https://cache.studio.lan/qelmar/", "https://cache.studio.lan/qelmar"},
      {"https://10.0.0.2:8443", "https://10.0.0.2:8443"},
      {"file:///Volumes/share/mirror", "file:///Volumes/share/mirror"},
      {"file://localhost/srv/m//", "file://localhost/srv/m"},
  };
  for (const auto& [text, base] : good) {
    auto normalized = normalize_mirror_base(text);
    ASSERT_TRUE(normalized) << text << ": " << normalized.error();
    EXPECT_EQ(*normalized, base);
  }
  // The scheme must be lower-case https or file. An https base needs a host, and a file base an
  // absolute path on this machine. The error carries the text as it was given.
  for (const std::string bad : {"http://cache.lan/m", "ftp://x/y", "HTTPS://x", "https://",
                                "https:///path", "file://server/share", "file://relative",
                                "/srv/mirror", "https://a b/", "file:///x?y", ""}) {
    auto refused = normalize_mirror_base(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), CoreError::unsupported_url(bad));
  }
  EXPECT_EQ(mirror_display_name("https://cache.lan:8443/qelmar"), "cache.lan:8443");
  EXPECT_EQ(mirror_display_name("file:///srv/mirror"), "/srv/mirror");
  // A folder whose name a URL would misread still names itself.
  const fs::path odd = "/srv/50% off/a#b";
  // Left unescaped, the # would start a fragment and local_source would return /srv/50% off/a, so
  // the base has to escape it for the round trip to give the folder back.
  EXPECT_EQ(local_source(file_mirror_base(odd) + "/x"), odd / "x");
  EXPECT_TRUE(normalize_mirror_base("file:///Volumes/Studio Share/mirror"));
}

// Gives each test a server on which the vendor's package sits at /pkg.zip and each https mirror is
// a first path segment. A test places packages with serve_on, builds a request, passes it to run,
// then compares the report, the server's request counts and the recorded log and sources.
class MirrorDownloadTest : public ::testing::Test {
 protected:
  // 196685 bytes: three times 64 KiB and a tail of 77, so the size is no multiple of 64 KiB.
  static constexpr size_t kSize = 3 * 65536 + 77;

  // The digest is computed from payload, so payload has to stay declared before it: members are
  // initialized in declaration order. The downloader is optional because it comes from a factory
  // that can fail and is filled in only in the body.
  MirrorDownloadTest() : payload(package_bytes(kSize, 1)), digest(digest_of(payload)) {
    auto made = Downloader::create(server.ca_file(), 300ms);
    EXPECT_TRUE(made) << made.error();
    downloader.emplace(std::move(*made));
    server.serve_bytes("/pkg.zip", payload);
  }

  std::string base(const std::string& name) const { return server.url("/" + name); }
  std::string package_path_on(const std::string& name) const {
    return "/" + name + "/" + mirror_relative_path(digest);
  }
  // Bytes other than payload still land at the address of payload's digest, which is how a test
  // makes a mirror serve a wrong package.
  void serve_on(const std::string& name, std::string bytes, test::HttpsServeOptions options = {}) {
    server.serve_bytes(package_path_on(name), std::move(bytes), std::move(options));
  }

  // The callbacks capture this, so a request must not be used after its fixture is gone.
  DownloadRequest request(std::vector<std::string> mirrors) {
    DownloadRequest req{server.url("/pkg.zip"), destination, digest, kSize, 2};
    req.mirrors = std::move(mirrors);
    req.log = [this](const std::string& line) { log.push_back(line); };
    req.on_source = [this](const std::string& source) { sources.push_back(source); };
    return req;
  }

  // Clearing first makes log and sources describe just the latest download, so a test can run
  // several in a row.
  Result<DownloadReport> run(const DownloadRequest& req) {
    log.clear();
    sources.clear();
    return downloader->download(req, {});
  }

  test::TempDir dir;
  test::HttpsTestServer server;
  std::string payload;
  std::string digest;
  std::optional<Downloader> downloader;
  fs::path destination = dir / "downloads" / "pkg.zip";
  std::vector<std::string> log;
  std::vector<std::string> sources;
};

TEST_F(MirrorDownloadTest, TheFirstMirrorHoldingThePackageDeliversAndTheVendorIsNotAsked) {
  serve_on("a", payload);
  serve_on("b", payload);
  auto report = run(request({base("a"), base("b")}));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->mirror, base("a"));
  EXPECT_EQ(read_file(destination), payload);
  EXPECT_EQ(server.request_count(package_path_on("a")), 1u);
  EXPECT_EQ(server.request_count(package_path_on("b")), 0u);
  EXPECT_EQ(server.request_count("/pkg.zip"), 0u);
  EXPECT_EQ(sources, std::vector<std::string>{base("a")});
  EXPECT_TRUE(log.empty());
}

// Each faulty mirror costs one log line and one request; the next source delivers.
TEST_F(MirrorDownloadTest, FaultyMirrorsAreSkippedInOrder) {
  SilentPort silent;
  serve_on("wrong", package_bytes(kSize, 9));       // right size, other bytes
  serve_on("short", payload.substr(0, kSize - 1));  // one byte short
  server.redirect(package_path_on("plain"), "http://127.0.0.1:9/x");
  // This order fixes the order of the log lines: index 0 is the missing package, 1 the silent
  // port, 2 the wrong bytes, 3 the short file and 4 the redirect to plain http.
  const std::vector<std::string> faulty = {base("missing"), silent.base(), base("wrong"),
                                           base("short"), base("plain")};
  struct Case {
    std::vector<std::string> mirrors;
    std::string delivered_by;
    std::size_t vendor_requests;
  };
  // With faulty mirrors alone the vendor delivers after one request, and the reported mirror is
  // empty. With good appended as the sixth mirror, the vendor gets no request.
  std::vector<Case> cases = {{faulty, "", 1}};
  serve_on("good", payload);
  auto with_good = faulty;
  with_good.push_back(base("good"));
  cases.push_back({with_good, base("good"), 0});

  for (const auto& c : cases) {
    // Without this the second round could pass on the file delivered by the first. Removing a file
    // that does not exist is no error, which covers the first round.
    fs::remove(destination);
    server.reset_counts();
    auto report = run(request(c.mirrors));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->mirror, c.delivered_by);
    EXPECT_EQ(read_file(destination), payload);
    EXPECT_EQ(server.request_count("/pkg.zip"), c.vendor_requests);
    // Five lines in both rounds: the source that delivers adds none.
    ASSERT_EQ(log.size(), faulty.size());
    EXPECT_NE(log[0].find("HTTP 404"), std::string::npos) << log[0];
    EXPECT_NE(log[1].find("timeout"), std::string::npos) << log[1];
    EXPECT_NE(log[4].find("http"), std::string::npos) << log[4];
    EXPECT_NE(log[2].find("SHA-256 mismatch"), std::string::npos) << log[2];
    EXPECT_NE(log[3].find("size mismatch"), std::string::npos) << log[3];
    EXPECT_EQ(server.request_count(package_path_on("wrong")), 1u);
    EXPECT_EQ(server.request_count(package_path_on("plain")), 1u);
    EXPECT_FALSE(fs::exists(partial_path(destination)));
  }
}

TEST_F(MirrorDownloadTest, AFolderMirrorServesWithoutTheNetwork) {
  const fs::path folder = dir / "share";
  write_file(folder / mirror_relative_path(digest), payload);
  const std::string file_base = "file://" + folder.string();
  auto report = run(request({base("missing"), file_base}));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->mirror, file_base);
  EXPECT_EQ(server.request_count("/pkg.zip"), 0u);
  EXPECT_EQ(log.size(), 1u);

  // Offline, only the folder is looked at; without it nothing can be had.
  fs::remove(destination);
  // The requests of the first download have to be forgotten, or the zero below could not show that
  // offline mode passes over the https mirror without contacting it.
  server.reset_counts();
  auto offline = request({base("a"), file_base});
  offline.offline = true;
  ASSERT_TRUE(run(offline));
  EXPECT_EQ(server.total_requests(), 0u);

  fs::remove(destination);
  offline.mirrors = {base("a")};
  // With the folder gone from the list no usable source is left, which is reported as NotFound and
  // not as a failed download.
  auto refused = run(offline);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(server.total_requests(), 0u);
  EXPECT_FALSE(fs::exists(partial_path(destination)));
}

// A partial is resumed with a range only from the source that wrote it; another source sends
// the whole file, and a source that drops part-way is resumed itself.
TEST_F(MirrorDownloadTest, PartialFilesResumeOnlyFromTheirOwnSource) {
  // One response breaks off after 70000 bytes. The header list therefore has an empty entry for
  // the opening request without Range, then bytes=70000-, which continues at the first byte not
  // yet received.
  serve_on("a", payload, {.drop_after = 70000, .drops = 1});
  auto first = run(request({base("a")}));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->mirror, base("a"));
  EXPECT_EQ(server.header_values(package_path_on("a"), "Range"),
            (std::vector<std::string>{"", "bytes=70000-"}));

  // A partial written by mirror a, then a is gone: the vendor sends everything.
  fs::remove(destination);
  server.reset_counts();
  const fs::path partial = partial_path(destination);
  // Three files describe an interrupted download: the bytes, the digest they belong to and the
  // full URL they came from. The 5000 bytes are a true prefix of the payload, yet the vendor must
  // not be asked to continue them.
  write_file(partial, payload.substr(0, 5000));
  write_file(partial_digest_path(partial), digest);
  write_file(partial_source_path(partial), server.url(package_path_on("a")));
  server.remove(package_path_on("a"));
  auto second = run(request({base("a")}));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->mirror, "");
  EXPECT_EQ(server.header_values("/pkg.zip", "Range"), std::vector<std::string>{""});

  // A partial of the vendor's (no source record): mirror b starts afresh.
  fs::remove(destination);
  server.reset_counts();
  // These bytes differ from the payload's start, so keeping them would spoil the result. The
  // comparison of the delivered file shows that they were dropped.
  write_file(partial, std::string(5000, 'x'));
  write_file(partial_digest_path(partial), digest);
  serve_on("b", payload);
  auto third = run(request({base("b")}));
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->mirror, base("b"));
  EXPECT_EQ(read_file(destination), payload);
  EXPECT_EQ(server.header_values(package_path_on("b"), "Range"), std::vector<std::string>{""});
  EXPECT_EQ(server.request_count("/pkg.zip"), 0u);

  // A whole partial is verified as it is, whatever its source, without a request.
  fs::remove(destination);
  server.reset_counts();
  // All 196685 bytes are present, so nothing is left to fetch. The report still names b, the
  // source on record.
  write_file(partial, payload);
  write_file(partial_digest_path(partial), digest);
  write_file(partial_source_path(partial), server.url(package_path_on("b")));
  auto fourth = run(request({base("b")}));
  ASSERT_TRUE(fourth) << fourth.error();
  EXPECT_EQ(fourth->mirror, base("b"));
  EXPECT_EQ(server.total_requests(), 0u);
}

}  // namespace
}  // namespace qelmar
