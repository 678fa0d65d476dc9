#pragma once
// Fetches one package to a local destination and proves it is the expected file (exact size
// and SHA-256), resuming from a partial file and retrying failed attempts. The source is an
// https URL, a local path or a file URL.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "core/error/error.hpp"
#include "core/http/http_client.hpp"

namespace qelmar {

struct DownloadRequest {
  std::string url;
  std::filesystem::path destination;
  // Hexadecimal, either letter case.
  std::string expected_sha256;
  // Exact size in bytes; must be greater than zero.
  std::uint64_t expected_size = 0;
  // Extra attempts after a failed first one.
  std::uint8_t retries = 0;
};

struct DownloadReport {
  // Of the final file, 64 lower-case hexadecimal digits.
  std::string sha256;
  std::filesystem::path path;
  std::uint64_t bytes = 0;
  // A partial file existed when the download began (false when the destination was reused).
  bool resumed = false;

  bool operator==(const DownloadReport&) const = default;
};

// (bytes done so far, expected size). Called on the downloading thread: once before copying
// starts and after every written block of at most 64 KiB.
using DownloadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Safe to share between threads as its HTTP client is; each call owns its own partial file,
// so two calls must not name the same destination.
class Downloader {
 public:
  // The HTTP client allows 60 seconds to connect and 60 seconds for each wait for data.
  // `extra_ca_file` is for tests and demo builds only. Fails with CoreError::http.
  static Result<Downloader> create(const std::filesystem::path& extra_ca_file = {});

  // Blocking. Errors inside an attempt reach the caller only as CoreError::download_failed
  // with the last attempt's display text; a failed verification discards the partial file.
  // A stop requested through `stop` ends the call between two blocks (of the transfer or of the
  // verification) with CoreError::cancelled, without a further attempt; the partial file keeps
  // every byte written, so that the next call resumes from it. A partial file that already
  // holds `expected_size` bytes is verified without a request.
  Result<DownloadReport> download(const DownloadRequest& request, const DownloadProgress& progress,
                                  std::stop_token stop = {}) const;

 private:
  explicit Downloader(HttpClient client) : client_(std::move(client)) {}
  HttpClient client_;
};

}  // namespace qelmar
