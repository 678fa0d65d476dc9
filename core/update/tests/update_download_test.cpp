/*
 * Downloads files from a local HTTPS server with download_update and checks the bytes on disk, the
 * reported size, the request headers and the errors. The fixture's sink appends progress steps to
 * a vector, which the success test then reads as a sequence. Failure cases compare the whole
 * error, both its kind and its text.
 */
#include "core/update/update_download.hpp"

#include <gtest/gtest.h>

#include "tests/support/https_test_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

class UpdateDownloadTest : public ::testing::Test {
 protected:
  UpdateDownloadTest() {
    settings.current_version = "0.1.5";
    settings.extra_ca_file = server.ca_file();
  }

  qelmar::test::HttpsTestServer server;
  qelmar::test::TempDir folder;
  UpdateSettings settings;
  std::vector<UpdateProgress> seen;
  // The sink captures this and fills the fixture's own vector. GoogleTest builds a new fixture for
  // each test, so the vector starts out empty.
  UpdateProgressSink record = [this](const UpdateProgress& step) { seen.push_back(step); };
};

TEST_F(UpdateDownloadTest, WritesTheFileAndReportsProgressAsData) {
  const std::string body(300000, 'u');
  server.serve_bytes("/a.tar.gz", body);
  auto size = download_update(server.url("/a.tar.gz"), settings, folder / "a.tar.gz", {}, record);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(*size, body.size());
  EXPECT_EQ(qelmar::test::read_file(folder / "a.tar.gz"), body);

  // The shortest valid sequence is one Started, one Received and one Finished step. This must be
  // an assertion that stops the test, since front() and back() need a vector that is not empty.
  ASSERT_GE(seen.size(), 3U);
  EXPECT_EQ(seen.front().stage, UpdateProgress::Stage::Started);
  EXPECT_EQ(seen.front().content_length, body.size());
  EXPECT_EQ(seen.back().stage, UpdateProgress::Stage::Finished);
  std::uint64_t received = 0;
  // The bounds leave out the first and the last step: with three steps only index 1 is visited.
  // The number of chunks is left open, but their lengths must add up to 300000.
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].stage, UpdateProgress::Stage::Received);
    received += seen[i].chunk_length;
  }
  EXPECT_EQ(received, body.size());
  EXPECT_EQ(server.header_values("/a.tar.gz", "Accept").back(), "application/octet-stream");
  EXPECT_EQ(server.header_values("/a.tar.gz", "User-Agent").back(), "qelmar-updater/0.1.5");
}

TEST_F(UpdateDownloadTest, FailuresCarryTheUpdaterTexts) {
  server.serve_status("/gone.tar.gz", 404);
  auto gone =
      download_update(server.url("/gone.tar.gz"), settings, folder / "gone.tar.gz", {}, record);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(),
            CoreError::download_failed("Download request failed with status: 404 Not Found"));

  server.serve_bytes("/big.tar.gz", std::string(5000, 'b'));
  // The body has 5000 bytes, 904 more than the limit allows.
  auto big = download_update(server.url("/big.tar.gz"), settings, folder / "big.tar.gz", {}, record,
                             {.max_bytes = 4096});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), CoreError::download_failed("the update is larger than 4096 bytes"));

  std::stop_source stop;
  // Stopping before the call makes the outcome independent of timing. The same file is requested
  // without the 4096-byte limit, so cancellation is the failure left to expect.
  stop.request_stop();
  auto stopped = download_update(server.url("/big.tar.gz"), settings, folder / "stopped.tar.gz",
                                 stop.get_token(), record);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), CoreError::cancelled(std::string(download_cancelled_error)));
}

}  // namespace
}  // namespace qelmar
