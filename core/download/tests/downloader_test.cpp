/*
 * Drives the downloader against a local HTTPS server and files in a temporary folder, and judges
 * it by what it leaves behind. The fixture holds one payload, its digest, the server and the
 * recorded progress calls; a test sets how the server answers, may plant a partial file, runs a
 * download and then compares the report, the files, the requests seen and the progress. Tests that
 * run several downloads remove the destination or reset the request counts where an earlier run
 * would otherwise spoil the next result.
 */
#include "core/download/downloader.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/download/local_source.hpp"
#include "core/download/partial_digest.hpp"
#include "core/download/sha256.hpp"
#include "core/download/tests/package_bytes.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;
using test::digest_of;
using test::package_bytes;
using test::read_file;
using test::write_file;

std::string upper(std::string text) {
  // toupper is undefined for negative values, hence the step through unsigned char.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

using Calls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Sets up a working download of 263378 bytes, which tests then disturb in one respect. The size is
// no multiple of a block, so a short last block is part of each full transfer.
class DownloaderTest : public ::testing::Test {
 protected:
  // Just over four blocks of 64 KiB.
  static constexpr size_t kSize = 4 * 65536 + 1234;

  DownloaderTest() : payload(package_bytes(kSize)), digest(digest_of(payload)) {
    // The server's own CA file is passed in so that the client accepts its certificate.
    auto made = Downloader::create(server.ca_file());
    // A constructor cannot use the ASSERT macros, because they return from the function they stand
    // in.
    EXPECT_TRUE(made) << made.error();
    downloader.emplace(std::move(*made));
    server.serve_bytes("/pkg.zip", payload);
  }

  DownloadRequest request(std::string url, std::uint8_t retries = 2) const {
    // The remaining fields keep their defaults: no mirrors, not offline, and an existing
    // destination is checked. Two retries allow three attempts in all.
    return {std::move(url), destination, digest, kSize, retries};
  }

  Result<DownloadReport> run(const DownloadRequest& req) {
    // Cleared first, so that the progress checks see this run alone.
    calls.clear();
    return downloader->download(
        req, [this](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); });
  }

  // Every call names the expected total, bytes never go back, and no step exceeds 64 KiB.
  void expect_sane_progress(std::uint64_t first) const {
    // The checks below read the first and last element, which an empty list does not have. A
    // failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().first, first);
    EXPECT_EQ(calls.back().first, kSize);
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].second, kSize);
      if (i > 0) {
        // Strictly greater, so a position reported twice fails as well.
        EXPECT_GT(calls[i].first, calls[i - 1].first);
        EXPECT_LE(calls[i].first - calls[i - 1].first, 65536u);
      }
    }
  }

  // A partial file left by an earlier call for the package with `for_digest`.
  void leave_partial(const std::string& bytes, const std::string& for_digest) const {
    write_file(partial_path(destination), bytes);
    // Without this record claim_partial would delete the partial file, and the test would see a
    // fresh download.
    write_file(partial_digest_path(partial_path(destination)), for_digest);
  }

  test::TempDir dir;
  test::HttpsTestServer server;
  // Members are initialized in the order of declaration: the digest is computed from the payload
  // and the destination is built from the folder, so each must stay below what it uses.
  std::string payload;
  std::string digest;
  std::optional<Downloader> downloader;
  fs::path destination = dir / "downloads" / "pkg.zip";
  Calls calls;
};

TEST_F(DownloaderTest, FreshDownloadOverHttpsVerifiesAndMovesIntoPlace) {
  auto report = run(request(server.url("/pkg.zip")));
  ASSERT_TRUE(report) << report.error();
  // The fields left out compare with their defaults, so this also proves that no mirror was used
  // and that the file was checked.
  EXPECT_EQ(*report, (DownloadReport{digest, destination, kSize, false}));
  EXPECT_EQ(read_file(destination), payload);
  EXPECT_FALSE(fs::exists(partial_path(destination)));
  EXPECT_EQ(server.header_values("/pkg.zip", "Range"), std::vector<std::string>{""});
  // One call before copying, then one per block: four full blocks and the rest.
  EXPECT_EQ(calls.size(), 6u);
  expect_sane_progress(0);
}

TEST_F(DownloaderTest, ChecksBeforeTouchingTheDisk) {
  auto req = request(server.url("/pkg.zip"));
  req.expected_size = 0;
  auto zero = run(req);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(),
            CoreError::verification_failed("expected package size must be greater than zero"));

  req = request(server.url("/pkg.zip"));
  req.destination.clear();
  auto empty = run(req);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), CoreError::download_failed("destination cannot be empty"));

  // Even the parent folder is missing, so both calls were refused before anything was created.
  EXPECT_FALSE(fs::exists(destination.parent_path()));
  EXPECT_EQ(server.total_requests(), 0u);
  EXPECT_TRUE(calls.empty());
}

TEST_F(DownloaderTest, ReusesAVerifiedDestinationWithoutARequest) {
  write_file(destination, payload);
  auto req = request(server.url("/pkg.zip"));
  // An upper-case digest must match, and the report below must still carry the lower-case form.
  req.expected_sha256 = upper(digest);
  auto report = run(req);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (DownloadReport{digest, destination, kSize, false}));
  // Nothing is copied, so the only call reports the full size as already done.
  EXPECT_EQ(calls, (Calls{{kSize, kSize}}));
  EXPECT_EQ(server.total_requests(), 0u);
}

TEST_F(DownloaderTest, ReplacesADestinationWithTheRightSizeButWrongDigest) {
  // The size is right, so only reading and hashing the file can show that it is the wrong one.
  write_file(destination, package_bytes(kSize, 2));
  auto report = run(request(server.url("/pkg.zip")));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(read_file(destination), payload);
  EXPECT_EQ(server.request_count("/pkg.zip"), 1u);
}

TEST_F(DownloaderTest, ResumesAPartialFileWithAnOpenEndedRange) {
  // The record is in upper case to show that its case does not matter when the partial is claimed.
  leave_partial(payload.substr(0, 1000), upper(digest));
  auto report = run(request(server.url("/pkg.zip")));
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->resumed);
  EXPECT_EQ(read_file(destination), payload);
  // The 1000 bytes at hand have the offsets 0 to 999, so the request begins at 1000.
  EXPECT_EQ(server.header_values("/pkg.zip", "Range"), std::vector<std::string>{"bytes=1000-"});
  expect_sane_progress(1000);
}

// The partial file of another package with the same file name (another version, say), or one
// without a record of its package, is never resumed: the transfer starts from the first byte.
TEST_F(DownloaderTest, APartialFileOfAnotherPackageIsDiscarded) {
  const std::string other = package_bytes(kSize, 7);
  const fs::path record = partial_digest_path(partial_path(destination));
  for (const bool recorded : {true, false}) {
    // The first pass leaves a correct file here, which the second pass would reuse without a
    // transfer.
    fs::remove(destination);
    server.reset_counts();
    write_file(partial_path(destination), other.substr(0, 1000));
    // In the second pass no record exists, because the successful first pass has deleted it.
    if (recorded) write_file(record, digest_of(other));
    auto report = run(request(server.url("/pkg.zip")));
    ASSERT_TRUE(report) << report.error();
    EXPECT_FALSE(report->resumed);
    EXPECT_EQ(read_file(destination), payload);
    // One request, without a range: the first attempt succeeds.
    EXPECT_EQ(server.header_values("/pkg.zip", "Range"), std::vector<std::string>{""});
    expect_sane_progress(0);
    EXPECT_FALSE(fs::exists(record));
  }
}

TEST_F(DownloaderTest, TheRecordOfAnInterruptedDownloadNamesItsPackage) {
  // 100000 is no multiple of 65536, so the file size checked below holds only if bytes short of a
  // full block are kept too. No retry is allowed, or the same call would resume.
  server.serve_bytes("/pkg.zip", payload, {.drop_after = 100000});
  auto dropped = run(request(server.url("/pkg.zip"), 0));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(read_file(partial_digest_path(partial_path(destination))), digest);
  EXPECT_EQ(fs::file_size(partial_path(destination)), 100000u);

  server.serve_bytes("/pkg.zip", payload);
  auto report = run(request(server.url("/pkg.zip")));
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->resumed);
  EXPECT_EQ(read_file(destination), payload);
  EXPECT_FALSE(fs::exists(partial_digest_path(partial_path(destination))));
}

TEST_F(DownloaderTest, ARangeAnsweredWithTheWholeFileStartsOver) {
  server.serve_bytes("/pkg.zip", payload, {.ignore_range = true});
  // Bytes that would spoil the file if the answer were appended to them.
  leave_partial(std::string(1000, 'x'), digest);
  auto report = run(request(server.url("/pkg.zip")));
  ASSERT_TRUE(report) << report.error();
  // The flag tells only that a partial file existed at the start, not that its bytes were used.
  EXPECT_TRUE(report->resumed);
  EXPECT_EQ(read_file(destination), payload);
  EXPECT_EQ(server.header_values("/pkg.zip", "Range"), std::vector<std::string>{"bytes=1000-"});
  // Progress starts at zero although 1000 bytes were on disk, which shows that they were dropped
  // before copying.
  expect_sane_progress(0);
}

TEST_F(DownloaderTest, RetryAfterADroppedConnectionResumes) {
  // Just the first answer is cut off; the second attempt asks for the remaining 163378 bytes.
  server.serve_bytes("/pkg.zip", payload, {.drop_after = 100000, .drops = 1});
  auto report = run(request(server.url("/pkg.zip")));
  ASSERT_TRUE(report) << report.error();
  EXPECT_FALSE(report->resumed);  // no partial file when the call began
  EXPECT_EQ(read_file(destination), payload);
  EXPECT_EQ(server.header_values("/pkg.zip", "Range"),
            (std::vector<std::string>{"", "bytes=100000-"}));
}

TEST_F(DownloaderTest, ConnectionDroppedOnEveryAttemptFails) {
  server.serve_bytes("/pkg.zip", payload, {.drop_after = 1000});
  // One retry means two requests. With 1000 bytes per answer they come nowhere near the full size.
  auto report = run(request(server.url("/pkg.zip"), 1));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), ErrorKind::DownloadFailed);
  EXPECT_EQ(server.request_count("/pkg.zip"), 2u);
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(DownloaderTest, NonHttpsAddressesFailOnEveryAttempt) {
  const std::string urls[] = {
      "http://127.0.0.1:" + std::to_string(server.port()) + "/pkg.zip",
      "file://other.host" + (dir / "pkg.zip").string(),
  };
  for (const auto& url : urls) {
    auto report = run(request(url));
    ASSERT_FALSE(report) << url;
    // The second address fails as unsupported rather than missing, because local_source rejects a
    // foreign host before it looks for the file.
    EXPECT_EQ(report.error(), CoreError::download_failed("unsupported URL: " + url));
  }
  // The plain http address points at the server's real port, so a count of zero shows that it was
  // refused before connecting.
  EXPECT_EQ(server.total_requests(), 0u);
  EXPECT_TRUE(calls.empty());
}

TEST_F(DownloaderTest, NotFoundOnEveryAttemptNamesStatusAndAddress) {
  const std::string url = server.url("/missing.zip");
  auto report = run(request(url));
  ASSERT_FALSE(report);
  // The prefix appears twice because the last attempt's display text is wrapped in a second error
  // of the same kind.
  EXPECT_EQ(report.error().to_string(),
            "download failed: download failed: HTTP 404 Not Found from " + url);
  // The first attempt and two retries.
  EXPECT_EQ(server.request_count("/missing.zip"), 3u);
}

TEST_F(DownloaderTest, DestinationFolderFailsAfterVerificationAndKeepsThePartialFile) {
  // A folder in the destination's place lets the transfer and the verification succeed and makes
  // only the final move impossible.
  fs::create_directories(destination);
  auto report = run(request(server.url("/pkg.zip")));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(),
            CoreError::download_failed("destination is a directory: " + destination.string()));
  // The partial holds the complete verified bytes, so once the folder is out of the way a later
  // call need not fetch them again.
  EXPECT_EQ(read_file(partial_path(destination)), payload);
  EXPECT_TRUE(fs::is_directory(destination));
}

// A file that fails verification is discarded, so the next call starts afresh. Kept, a
// complete but wrong file would make every later call ask for a range past its end.
TEST_F(DownloaderTest, FailedVerificationDiscardsThePartialFile) {
  const std::string wrong = package_bytes(kSize, 3);
  server.serve_bytes("/pkg.zip", wrong);
  auto mismatch = run(request(server.url("/pkg.zip")));
  ASSERT_FALSE(mismatch);
  // Verification errors reach the caller as they are, not wrapped as a failed download.
  EXPECT_EQ(mismatch.error(), CoreError::verification_failed("SHA-256 mismatch: expected " +
                                                             digest + ", got " + digest_of(wrong)));
  EXPECT_FALSE(fs::exists(partial_path(destination)));

  // The answer is complete but short: the transfer itself ends normally, and the size check has to
  // catch it.
  server.serve_bytes("/pkg.zip", payload.substr(0, 5000));
  auto short_file = run(request(server.url("/pkg.zip")));
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error(),
            CoreError::verification_failed("size mismatch: expected " + std::to_string(kSize) +
                                           ", got 5000"));
  EXPECT_FALSE(fs::exists(partial_path(destination)));

  server.serve_bytes("/pkg.zip", payload);
  // The requests of the two failed runs would otherwise appear in the Range list checked at the
  // end.
  server.reset_counts();
  auto report = run(request(server.url("/pkg.zip")));
  ASSERT_TRUE(report) << report.error();
  EXPECT_FALSE(report->resumed);
  EXPECT_EQ(read_file(destination), payload);
  EXPECT_EQ(server.header_values("/pkg.zip", "Range"), std::vector<std::string>{""});
}

TEST_F(DownloaderTest, CopiesLocalSources) {
  // The blanks in both names matter: the three addresses give them as a plain path, unencoded in a
  // file URL and as "%20".
  const fs::path source = dir.write("source dir/pkg file.zip", payload);
  const std::string urls[] = {
      source.string(),
      "file://" + source.string(),
      "file://localhost" + (dir / "source%20dir/pkg%20file.zip").string(),
  };
  for (const auto& url : urls) {
    // Otherwise the second and third address would find the finished file and never be read.
    fs::remove(destination);
    auto report = run(request(url));
    ASSERT_TRUE(report) << url << ": " << report.error();
    EXPECT_EQ(*report, (DownloadReport{digest, destination, kSize, false})) << url;
    EXPECT_EQ(read_file(destination), payload);
    expect_sane_progress(0);
  }
}

TEST_F(DownloaderTest, LocalSourceResumesOrRestartsFromThePartialFile) {
  const fs::path source = dir.write("pkg.zip", payload);
  leave_partial(payload.substr(0, 1000), digest);
  auto resumed = run(request(source.string()));
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_TRUE(resumed->resumed);
  expect_sane_progress(1000);

  // The finished file would be reused, and the planted partial would never be looked at.
  fs::remove(destination);
  // The record names the right package, so claim_partial keeps this file; only its length of
  // 263388 bytes shows that it cannot be continued.
  leave_partial(std::string(kSize + 10, 'x'), digest);  // longer than the source
  auto restarted = run(request(source.string()));
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(read_file(destination), payload);
  expect_sane_progress(0);
}

TEST_F(DownloaderTest, MissingLocalSourceFailsOnEveryAttempt) {
  const fs::path missing = dir / "nowhere" / "pkg.zip";
  auto report = run(request("file://" + missing.string()));
  ASSERT_FALSE(report);
  // A file URL yields its path whether or not the file exists, so the failure is a missing source
  // and not an unsupported address.
  EXPECT_EQ(report.error(), CoreError::download_failed("not found: download source does not "
                                                       "exist: " +
                                                       missing.string()));
}

}  // namespace
}  // namespace qelmar

namespace qelmar {
namespace {

// A stop asked for from the progress callback after `after` bytes, over HTTPS and from a local
// file: no further attempt, every written byte kept, and the next call resumes from there.
TEST_F(DownloaderTest, AStopEndsTheDownloadKeepsThePartialFileAndTheNextCallResumes) {
  // The local copy lets the same steps run over both kinds of transfer.
  const fs::path source = dir.write("source.zip", payload);
  for (const std::string& url : {server.url("/pkg.zip"), source.string()}) {
    SCOPED_TRACE(url);
    fs::remove(destination);
    server.reset_counts();
    std::stop_source stop;
    auto stopped = downloader->download(
        request(url),
        [&](std::uint64_t done, std::uint64_t) {
          // The stop comes from inside the progress callback, on the downloading thread, once
          // 131072 bytes are written, so it does not depend on timing.
          if (done >= 2 * 65536) stop.request_stop();
        },
        stop.get_token());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), CoreError::cancelled("download"));
    const auto kept = fs::file_size(partial_path(destination));
    EXPECT_GE(kept, 2u * 65536);
    // If the transfer had run to its end despite the stop, the partial would have the full size.
    EXPECT_LT(kept, kSize);
    EXPECT_EQ(read_file(partial_path(destination)), payload.substr(0, kept));
    EXPECT_FALSE(fs::exists(destination));
    if (url == server.url("/pkg.zip")) {
      // Two retries were allowed, so a single request shows that a stop is not treated as a failed
      // attempt.
      EXPECT_EQ(server.request_count("/pkg.zip"), 1u);
    }

    auto report = run(request(url));
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->resumed);
    EXPECT_EQ(read_file(destination), payload);
    expect_sane_progress(kept);
    if (url == server.url("/pkg.zip")) {
      // The counts are not reset between the two calls, so the list holds the stopped request and
      // then the resuming one.
      EXPECT_EQ(server.header_values("/pkg.zip", "Range"),
                (std::vector<std::string>{"", "bytes=" + std::to_string(kept) + "-"}));
    }
  }
}

// Stopped during the verification pass (the last block was written), the whole partial file
// stays and the next call only verifies it, without a request.
TEST_F(DownloaderTest, AStopDuringVerificationKeepsTheWholePartialFileForTheNextCall) {
  std::stop_source stop;
  auto stopped = downloader->download(
      request(server.url("/pkg.zip")),
      [&](std::uint64_t done, std::uint64_t total) {
        // The last block is already on disk at this point, so the next place to notice the stop is
        // the hashing pass.
        if (done == total) stop.request_stop();
      },
      stop.get_token());
  ASSERT_FALSE(stopped);
  // The name in the error tells the phase: a stop during the transfer would say "download".
  EXPECT_EQ(stopped.error(), CoreError::cancelled("verification"));
  EXPECT_EQ(read_file(partial_path(destination)), payload);

  server.reset_counts();
  auto report = run(request(server.url("/pkg.zip")));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(read_file(destination), payload);
  EXPECT_EQ(server.total_requests(), 0u);
  // The complete partial is reported once as fully done; no block is copied again.
  EXPECT_EQ(calls, (Calls{{kSize, kSize}}));
}

// A server that stalls does not hold a stop back until data arrives again.
TEST_F(DownloaderTest, AStopEndsAStalledTransfer) {
  server.serve_bytes("/slow.zip", payload, {.pause = std::chrono::seconds(3)});
  std::stop_source stop;
  // Declared after the stop source, the thread is joined before that source is destroyed, even
  // when an ASSERT ends the test early.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  // The empty progress function also shows that a caller may leave progress out.
  auto stopped = downloader->download(request(server.url("/slow.zip")), {}, stop.get_token());
  // The stop comes at about 200 ms and should be seen roughly a second later; the limit below
  // leaves room for a slow machine yet stays under the server's pause of three seconds.
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), CoreError::cancelled("download"));
  // libcurl looks at the stop about once a second while nothing arrives; without that look the
  // call would wait for the server's first block.
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

}  // namespace
}  // namespace qelmar
