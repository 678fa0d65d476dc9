#pragma once
// The sample packages of the demo vendor server (written by the build into
// QELMAR_DEMO_SAMPLES_DIR) and catalog items that point at them with file:// addresses.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qelmar::desktop::test {

// `server_path` is the sample's path on the demo server ("/packages/…").
std::filesystem::path demo_sample(std::string_view server_path);
std::string demo_sample_bytes(std::string_view server_path);

// A catalog item of version 1.0.0 whose package is the sample at `server_path`, with the digest
// and size the samples list.
nlohmann::json demo_file_item(const std::string& id, const std::string& kind,
                              const std::string& format, const std::string& host,
                              std::string_view server_path, const std::string& install_name);

}  // namespace qelmar::desktop::test
