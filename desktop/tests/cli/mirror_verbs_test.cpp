// Mirrors from the command line, in child processes with their own HOME against a loopback
// vendor server that counts requests: a folder filled by `mirror sync`, served over HTTPS and
// from disk, installs without asking the vendor for the package; offline installs connect to
// nothing.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/download/mirror_layout.hpp"
#include "core/trust/tests/trust_fixtures.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar::desktop::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qelmar::test::read_file;

const std::string kWood = "/download/varnel/materials/qelmar-wood-textures-1.0.0.zip";
const std::string kMaterials = "/download/varnel/materials.json";

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out.append("'\\''");
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

struct ChildRun {
  int exit_code = -1;
  std::string out, err;
  std::vector<json> json_lines() const {
    std::vector<json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      auto value = json::parse(line, nullptr, false);
      if (!value.is_discarded()) lines.push_back(std::move(value));
    }
    return lines;
  }
};

class MirrorVerbsTest : public ::testing::Test {
 protected:
  MirrorVerbsTest() {
    const auto listing =
        json::parse(read_file(fs::path(QELMAR_DEMO_SAMPLES_DIR) / "packages.json"));
    wood_bytes_ = read_file(fs::path(QELMAR_DEMO_SAMPLES_DIR) / "site" / kWood.substr(1));
    wood_sha_ = listing[kWood]["sha256"];
    // The demo catalog's own sample packages as well, so that --all finds every one.
    for (const auto& [path, info] : listing.items()) {
      server_.serve_bytes(path,
                          read_file(fs::path(QELMAR_DEMO_SAMPLES_DIR) / "site" / path.substr(1)));
    }
    const std::string catalog = json{{"schema_version", 1},
                                     {"items",
                                      {{{"id", "wood"},
                                        {"name", "木纹材质"},
                                        {"kind", "asset"},
                                        {"format", "zip_asset"},
                                        {"host", "photoshop"},
                                        {"version", "1.0.0"},
                                        {"download_url", server_.url(kWood)},
                                        {"sha256", wood_sha_},
                                        {"size_bytes", listing[kWood]["size"]},
                                        {"install_name", "wood"}}}}}
                                    .dump();
    server_.serve_bytes(kMaterials, catalog);
    server_.serve_bytes(kMaterials + ".minisig",
                        key_.sign(catalog, qelmar::test::TestSigningKey::comment("materials", 3)));
    server_.serve_status("/download/varnel/updates/latest.json", 204);
  }

  ChildRun run(const fs::path& home, const std::vector<std::string>& args) const {
    const fs::path err_file = dir_ / "stderr.txt";
    std::string line = "HOME=" + quoted(home.string());
    line.append(" QELMAR_CLI_DRIVER_CATALOG_KEYS=").append(quoted(key_.public_key_line()));
    for (const std::string& word :
         {std::string(QELMAR_CLI_DRIVER), "127.0.0.1:" + std::to_string(server_.port()),
          server_.ca_file().string(), std::string("none"), (dir_ / "bundle").string()}) {
      line.append(" ").append(quoted(word));
    }
    for (const auto& arg : args) line.append(" ").append(quoted(arg));
    line.append(" </dev/null 2>").append(quoted(err_file.string()));
    ChildRun result;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = read_file(err_file);
    return result;
  }

  // Serves every file below `folder` under `prefix`.
  void serve_folder(const fs::path& folder, const std::string& prefix) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      server_.serve_file(prefix + "/" + fs::relative(entry.path(), folder).generic_string(),
                         entry.path());
    }
  }

  fs::path installed_wood(const fs::path& home) const {
    return home / ".local/share/com.varnel/assets/wood";
  }

  qelmar::test::TempDir dir_;
  qelmar::test::HttpsTestServer server_;
  qelmar::test::TestSigningKey key_;
  std::string wood_bytes_;
  std::string wood_sha_;
};

TEST_F(MirrorVerbsTest, MirrorsAreAddedListedAndRemoved) {
  const fs::path home = dir_ / "home";
  EXPECT_EQ(run(home, {"mirrors", "add", "https://cache.studio.lan/qelmar/"}).exit_code, 0);
  EXPECT_EQ(run(home, {"mirrors", "add", "file:///Volumes/share/mirror"}).exit_code, 0);
  struct Refusal {
    std::vector<std::string> args;
    std::string error;
  };
  for (const auto& [args, error] : std::vector<Refusal>{
           {{"mirrors", "add", "http://cache.studio.lan"},
            "镜像地址必须以 https:// 或 file:// 开头：http://cache.studio.lan\n"},
           {{"mirrors", "add", "https://cache.studio.lan/qelmar"},
            "镜像已存在：https://cache.studio.lan/qelmar\n"},
           {{"mirrors", "remove", "https://other.lan"}, "没有此镜像：https://other.lan\n"},
       }) {
    auto refused = run(home, args);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, error);
  }
  EXPECT_EQ(run(home, {"mirrors", "list"}).out,
            "https://cache.studio.lan/qelmar\nfile:///Volumes/share/mirror\n");
  EXPECT_EQ(run(home, {"mirrors", "remove", "https://cache.studio.lan/qelmar"}).exit_code, 0);
  auto listed = run(home, {"mirrors", "list", "--json", "--offline"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(json::parse(listed.out), (json{{"mirrors", {"file:///Volumes/share/mirror"}},
                                           {"offline", false},
                                           {"effective_mirrors", {"file:///Volumes/share/mirror"}},
                                           {"effective_offline", true}}));
  EXPECT_EQ(server_.total_requests(), 0u);
}

TEST_F(MirrorVerbsTest, ASyncedFolderServesInstallsOverHttpsAndFromDisk) {
  const fs::path folder = dir_ / "mirror";
  const fs::path studio = dir_ / "studio";
  auto synced = run(studio, {"mirror", "sync", folder.string(), "--all", "--json"});
  ASSERT_EQ(synced.exit_code, 0) << synced.err;
  const auto fetched = json::parse(synced.out)["fetched"];
  EXPECT_NE(std::find(fetched.begin(), fetched.end(), "wood"), fetched.end()) << synced.out;
  EXPECT_EQ(read_file(folder / mirror_relative_path(wood_sha_)), wood_bytes_);
  EXPECT_EQ(read_file(folder / "catalogs" / "materials.json"),
            read_file(studio / ".local/share/com.varnel/catalog/materials.json"));
  EXPECT_TRUE(fs::is_regular_file(folder / "catalogs" / "materials.json.minisig"));
  EXPECT_EQ(server_.request_count(kWood), 1u);

  // Again: nothing is missing, nothing is fetched.
  auto again = run(studio, {"mirror", "sync", folder.string(), "--items", "wood", "--json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(json::parse(again.out)["present"], json({"wood"}));
  EXPECT_EQ(server_.request_count(kWood), 1u);
  auto unknown = run(studio, {"mirror", "sync", folder.string(), "--items", "nope"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "nope：目录中没有可下载的安装包\n");

  // The folder behind a static HTTPS server: the vendor is not asked for the package.
  serve_folder(folder, "/studio-mirror");
  server_.reset_counts();
  const fs::path mac = dir_ / "mac";
  ASSERT_EQ(run(mac, {"mirrors", "add", server_.url("/studio-mirror")}).exit_code, 0);
  auto installed = run(mac, {"install", "wood", "--json"});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(server_.request_count(kWood), 0u);
  EXPECT_EQ(server_.request_count("/studio-mirror/" + mirror_relative_path(wood_sha_)), 1u);
  EXPECT_TRUE(fs::exists(installed_wood(mac)));
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  bool named = false;
  for (const auto& event : installed.json_lines()) {
    if (event.is_object() && event.value("status", "") == "downloading") {
      named = event["mirror"] == host;
    }
  }
  EXPECT_TRUE(named) << installed.out;

  // Offline: the catalog from the cache, no connection; the package only from disk.
  server_.reset_counts();
  const fs::path room = dir_ / "room";
  ASSERT_EQ(run(room, {"list"}).exit_code, 0);
  server_.reset_counts();
  auto missing = run(room, {"install", "wood", "--offline"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "wood：离线模式：缺少安装包 木纹材质\n");
  ASSERT_EQ(run(room, {"mirrors", "add", "file://" + folder.string()}).exit_code, 0);
  auto offline = run(room, {"--offline", "install", "wood"});
  ASSERT_EQ(offline.exit_code, 0) << offline.err;
  EXPECT_NE(offline.out.find("来自镜像 " + folder.string()), std::string::npos) << offline.out;
  EXPECT_TRUE(fs::exists(installed_wood(room)));
  EXPECT_EQ(server_.total_requests(), 0u);
}

}  // namespace
}  // namespace qelmar::desktop::test
