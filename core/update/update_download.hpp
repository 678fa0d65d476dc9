#pragma once
// Downloads an update archive into a file and reports its progress as plain data: the start
// (with the announced length, when there is one), each received piece, and the end.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/update/update_settings.hpp"

namespace qelmar {

inline constexpr std::string_view download_cancelled_error = "the update download was cancelled";

struct UpdateProgress {
  enum class Stage { Started, Received, Finished };
  Stage stage = Stage::Started;
  // Started: the response's Content-Length, when it has one.
  std::optional<std::uint64_t> content_length{};
  // Received: the bytes of this piece.
  std::uint64_t chunk_length = 0;
};

// Called on the downloading thread, in order: one Started, a Received per piece written, one
// Finished once the file is complete.
using UpdateProgressSink = std::function<void(const UpdateProgress&)>;

struct UpdateDownloadLimits {
  // The largest archive accepted.
  std::uint64_t max_bytes = std::uint64_t{512} << 20;
  // A transfer slower than `min_bytes_per_second` over a window of `rate_window` fails; one
  // that receives nothing for that long fails too.
  std::chrono::seconds rate_window{30};
  std::uint64_t min_bytes_per_second = 1024;
};

// GETs `url` with Accept "application/octet-stream" (the settings give the user agent and the
// extra CA) into the new file `file` and returns its size. Failures carry the updater's texts as
// their detail: a status outside 200-299 is DownloadFailed "Download request failed with status:
// <status>", the bounds and a failed write are DownloadFailed, and a stop request is Cancelled
// with download_cancelled_error, at the next received piece or within about a second while
// nothing arrives. Failures of the connection are the HTTP client's (Http).
Result<std::uint64_t> download_update(const std::string& url, const UpdateSettings& settings,
                                      const std::filesystem::path& file, std::stop_token stop,
                                      const UpdateProgressSink& progress,
                                      const UpdateDownloadLimits& limits = {});

}  // namespace qelmar
