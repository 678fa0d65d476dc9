#pragma once
// Downloads an update archive into memory and reports its progress as the page's progress
// payloads: {"event":"Started","data":{"contentLength":N|null}}, then
// {"event":"Progress","data":{"chunkLength":N}} per received piece, then {"event":"Finished"}.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "desktop/updater/update_result.hpp"

namespace qelmar::desktop::updater {

using ProgressSink = std::function<void(const nlohmann::ordered_json& payload)>;

// GETs `url` with Accept "application/octet-stream" and returns the body. A status outside
// 200-299 fails with "Download request failed with status: <status>".
UpdateResult<std::string> download_update(const std::string& url,
                                          const std::filesystem::path& extra_ca_file,
                                          const ProgressSink& progress);

}  // namespace qelmar::desktop::updater
