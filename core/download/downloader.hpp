#pragma once
// Fetches one package to a local destination and proves it is the expected file (exact size
// and SHA-256), resuming from a partial file and retrying failed attempts. The source is an
// https URL, a local path or a file URL; content-addressed mirrors (mirror_layout.hpp) may be
// tried before it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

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
  // Normalized mirror bases (normalize_mirror_base), tried in this order before `url`. A mirror
  // that fails before delivering a byte (404, refused or timed-out connection, a redirect to
  // plain http) or whose file is not the expected one is skipped with one log line; one that
  // drops part-way is resumed up to `retries` times like `url`.
  std::vector<std::string> mirrors{};
  // No connection at all: only local sources (file mirrors, a local `url`) are tried; without
  // one the download fails with NotFound.
  bool offline = false;
  // One English line per skipped source (on the downloading thread).
  std::function<void(const std::string&)> log{};
  // The mirror base a transfer starts from, or "" for `url` (on the downloading thread).
  std::function<void(const std::string&)> on_source{};
  // False: a destination that already holds `expected_size` bytes is returned as it lies,
  // unread (DownloadReport::checked false). For a caller that checks the bytes itself before it
  // uses them (an installer) and asks again with this true when they are not the package.
  bool check_existing = true;
};

struct DownloadReport {
  // Of the final file, 64 lower-case hexadecimal digits.
  std::string sha256;
  std::filesystem::path path;
  std::uint64_t bytes = 0;
  // A partial file existed when the download began (false when the destination was reused).
  bool resumed = false;
  // The mirror base that delivered the bytes; empty for `url` and a reused destination.
  std::string mirror{};
  // False only for a destination taken unread (DownloadRequest::check_existing); `sha256` is
  // then the expected digest, not one taken from the file.
  bool checked = true;

  bool operator==(const DownloadReport&) const = default;
};

// (bytes done so far, expected size). Called on the downloading thread: once before copying
// starts and after every written block of at most 64 KiB.
using DownloadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// How long a mirror may take to connect (TLS handshake included) before the next source is
// tried.
inline constexpr std::chrono::milliseconds kMirrorConnectTimeout{4000};

// Safe to share between threads as its HTTP client is; each call owns its own partial file,
// so two calls must not name the same destination.
class Downloader {
 public:
  // The HTTP client allows 60 seconds to connect and 60 seconds for each wait for data; mirrors
  // get `mirror_connect_timeout` to connect. `extra_ca_file` is for tests and demo builds only.
  // Fails with CoreError::http.
  static Result<Downloader> create(
      const std::filesystem::path& extra_ca_file = {},
      std::chrono::milliseconds mirror_connect_timeout = kMirrorConnectTimeout);

  // Blocking. Errors inside an attempt reach the caller only as CoreError::download_failed
  // with the last attempt's display text; a failed verification discards the partial file.
  // A stop requested through `stop` ends the call between two blocks (of the transfer or of the
  // verification) with CoreError::cancelled, without a further attempt; the partial file keeps
  // every byte written, so that the next call resumes from it. A partial file that already
  // holds `expected_size` bytes is verified without a request.
  Result<DownloadReport> download(const DownloadRequest& request, const DownloadProgress& progress,
                                  std::stop_token stop = {}) const;

 private:
  Downloader(HttpClient client, HttpClient mirror_client)
      : client_(std::move(client)), mirror_client_(std::move(mirror_client)) {}
  HttpClient client_;
  HttpClient mirror_client_;
};

}  // namespace qelmar
