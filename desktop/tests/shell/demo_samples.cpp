/*
 * Maps server paths onto the sample tree the build wrote and wraps a sample as a catalog item that
 * installs straight from disk. Bytes and items resolve their path through the same mapping, so
 * address and size describe one file.
 */
#include "desktop/tests/shell/demo_samples.hpp"

#include "tests/support/temp_dir.hpp"

namespace qelmar::desktop::test {

namespace fs = std::filesystem;

fs::path demo_sample(std::string_view server_path) {
  // The leading slash is dropped because joining an absolute path would discard the folders before
  // it. An empty path makes substr throw.
  return fs::path(QELMAR_DEMO_SAMPLES_DIR) / "site" / fs::path(std::string(server_path.substr(1)));
}

std::string demo_sample_bytes(std::string_view server_path) {
  return qelmar::test::read_file(demo_sample(server_path));
}

nlohmann::json demo_file_item(const std::string& id, const std::string& kind,
                              const std::string& format, const std::string& host,
                              std::string_view server_path, const std::string& install_name) {
  const fs::path path = demo_sample(server_path);
  // The sample packages list their own digests.
  const auto listing = nlohmann::json::parse(
      qelmar::test::read_file(fs::path(QELMAR_DEMO_SAMPLES_DIR) / "packages.json"));
  // The listing is keyed by the server path with its slash.
  return nlohmann::json{{"id", id},
                        {"name", id},
                        {"kind", kind},
                        {"format", format},
                        {"host", host},
                        {"version", "1.0.0"},
                        {"download_url", "file://" + path.string()},
                        {"sha256", listing[std::string(server_path)]["sha256"]},
                        {"size_bytes", fs::file_size(path)},
                        {"install_name", install_name}};
}

}  // namespace qelmar::desktop::test
