#pragma once
// Downloads an update archive into a file and reports its progress as the page's progress
// payloads: {"event":"Started","data":{"contentLength":N|null}}, then
// {"event":"Progress","data":{"chunkLength":N}} per received piece, then {"event":"Finished"}.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "desktop/text_result.hpp"

namespace qelmar::desktop::updater {

using ProgressSink = std::function<void(const nlohmann::ordered_json& payload)>;

inline constexpr std::string_view download_cancelled_error = "the update download was cancelled";

struct DownloadLimits {
  // The largest archive accepted.
  std::uint64_t max_bytes = std::uint64_t{512} << 20;
  // A transfer slower than `min_bytes_per_second` over a window of `rate_window` fails; one
  // that receives nothing for that long fails too.
  std::chrono::seconds rate_window{30};
  std::uint64_t min_bytes_per_second = 1024;
};

// GETs `url` with Accept "application/octet-stream" into the new file `file` and returns its
// size. A status outside 200-299 fails with "Download request failed with status: <status>".
// A stop request ends the transfer with download_cancelled_error at its next received piece, and
// within about a second while nothing arrives.
TextResult<std::uint64_t> download_update(const std::string& url,
                                          const std::filesystem::path& extra_ca_file,
                                          const std::filesystem::path& file, std::stop_token stop,
                                          const ProgressSink& progress,
                                          const DownloadLimits& limits = {});

}  // namespace qelmar::desktop::updater
