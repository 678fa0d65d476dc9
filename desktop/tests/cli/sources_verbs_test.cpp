// qelmar sources end to end in child processes, with a studio key made at test time by the
// minisign tool: add, list, the catalog in `qelmar list`, install, a refresh with a higher
// version and update, a replayed older catalog, remove; and the refusals of bad input.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/system/process.hpp"
#include "desktop/tests/cli/driver_child.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar::desktop::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Serves as the path on the test server and, without its leading slash, as the file's place under
// the samples' site folder. It is also the key of the package in packages.json, so the three have
// to change together.
constexpr std::string_view kMaterialZip =
    "/download/varnel/materials/qelmar-wood-textures-1.0.0.zip";
constexpr std::string_view kStudioPath = "/studio/catalog.json";

class SourcesVerbsTest : public ::testing::Test {
 protected:
  // Sets up a server that holds the package and a fresh studio key pair, but no studio catalog
  // yet. A test calls publish() before it expects a refresh to find one.
  SourcesVerbsTest() {
    // The leading slash is dropped because joining an absolute path onto another with the /
    // operator of std::filesystem::path discards the left side.
    package_ = qelmar::test::read_file(fs::path(QELMAR_DEMO_SAMPLES_DIR) / "site" /
                                       std::string(kMaterialZip.substr(1)));
    server_.serve_bytes(std::string(kMaterialZip), package_);
    digest_ = json::parse(qelmar::test::read_file(
        fs::path(QELMAR_DEMO_SAMPLES_DIR) / "packages.json"))[std::string(kMaterialZip)]["sha256"];
    // The vendor's materials catalog is absent here, so the studio-pack row can come only from the
    // studio source.
    server_.serve_status("/download/varnel/materials.json", 404);
    server_.serve_status("/download/varnel/updates/latest.json", 204);
    // -W makes a secret key without a password, so neither this call nor the later signing stops
    // to ask for one.
    auto made =
        run_process(QELMAR_MINISIGN, {"-G", "-W", "-p", pub().string(), "-s", sec().string()});
    // EXPECT rather than ASSERT, because the fatal form returns from the function and GoogleTest
    // does not allow that in a constructor.
    EXPECT_TRUE(made && made->success());
  }
  fs::path pub() const { return home_ / "studio.pub"; }
  fs::path sec() const { return home_ / "studio.key"; }
  std::string url() const { return server_.url(std::string(kStudioPath)); }

  // The studio's catalog of one asset pack, signed by the minisign tool for `version`.
  void publish(const std::string& item_version, std::uint64_t signed_version) {
    // The digest and size describe the same zip whatever item_version says. Going from 1.0.0 to
    // 1.1.0 therefore changes the offered version and not the package.
    const json item = {{"id", "studio-pack"},
                       {"name", "工作室材质"},
                       {"kind", "asset"},
                       {"format", "zip_asset"},
                       {"host", "photoshop"},
                       {"version", item_version},
                       {"download_url", server_.url(std::string(kMaterialZip))},
                       {"sha256", digest_},
                       {"size_bytes", package_.size()},
                       {"install_name", "studio-pack"}};
    // The tool signs a file, so the document is written first and the served bytes are read back
    // from that same file. Serializing the JSON a second time would risk bytes the signature does
    // not cover.
    const auto document =
        home_.write("catalog.json", json{{"schema_version", 1}, {"items", {item}}}.dump());
    // The -t text is the trusted comment, which the signature covers as well. It carries the role
    // with the source's name, studio-a, which has to match the name given to `sources add`, and a
    // catalog version separate from the item's version.
    auto signed_ = run_process(
        QELMAR_MINISIGN, {"-S", "-s", sec().string(), "-m", document.string(), "-t",
                          "qelmar-catalog role=studio:studio-a version=" +
                              std::to_string(signed_version) + " expires=2099-01-01T00:00:00Z"});
    ASSERT_TRUE(signed_ && signed_->success()) << (signed_ ? command_output(*signed_) : "");
    server_.serve_bytes(std::string(kStudioPath), qelmar::test::read_file(document));
    server_.serve_bytes(std::string(kStudioPath) + ".minisig",
                        qelmar::test::read_file(document.string() + ".minisig"));
  }

  // Each call is a new process, so whatever one command leaves for the next has to be on disk.
  qelmar::test::ChildRun qelmar(const std::vector<std::string>& args) const {
    return qelmar::test::run_child(
        driver_argv(driver_setup(server_, home_ / "Qelmar管理器.app"), args),
        qelmar::test::child_environment({}));
  }
  // Refreshes on each call, so reading the row also takes in whatever publish() served last. Gives
  // JSON null when the list has no studio-pack row.
  json studio_row() const {
    auto listed = qelmar({"list", "--refresh", "--json"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    for (const auto& row : json::parse(listed.out)) {
      if (row["id"] == "studio-pack") return row;
    }
    return nullptr;
  }

  // Declared before scoped_home_, whose initializer reads its path. Members are destroyed in
  // reverse order, so the directory outlives the object that points HOME at it.
  qelmar::test::TempDir home_;
  qelmar::test::ScopedHome scoped_home_{home_.path().string()};
  qelmar::test::HttpsTestServer server_;
  std::string package_;
  std::string digest_;
};

TEST_F(SourcesVerbsTest, AddListInstallRefreshAndRemove) {
  publish("1.0.0", 1);
  // The public-key file's text as the tool wrote it, comment line included.
  auto added =
      qelmar({"sources", "add", "studio-a", url(), "--key", qelmar::test::read_file(pub())});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  auto listed = qelmar({"sources", "list"});
  EXPECT_NE(listed.out.find("studio-a  " + url()), std::string::npos) << listed.out;
  auto sources = json::parse(qelmar({"sources", "list", "--json"}).out);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0]["name"], "studio-a");

  auto row = studio_row();
  ASSERT_TRUE(row.is_object());
  EXPECT_EQ(row["source"], "studio-a");
  EXPECT_EQ(row["state"], "available");
  EXPECT_NE(qelmar({"list"}).out.find("工作室材质（studio-a）"), std::string::npos);

  auto installed = qelmar({"install", "studio-pack"});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_TRUE(fs::exists(home_ / ".local/share/com.varnel/assets/studio-pack"));

  // A newer signed catalog offers 1.1.0; update installs it.
  publish("1.1.0", 2);
  // 1.0.0 is installed and the refreshed catalog offers 1.1.0, hence the update state.
  row = studio_row();
  EXPECT_EQ(row["state"], "update_available");
  auto updated = qelmar({"update", "studio-pack"});
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(studio_row()["installed_version"], "1.1.0");

  // The older signed catalog served again is a rollback: the cached 1.1.0 stays.
  publish("1.0.0", 1);
  // The replayed catalog carries a valid signature; what gets it refused is its signed version, 1,
  // being below the 2 already seen. studio_row() below expects exit code 0, so a refused refresh
  // does not fail the list.
  auto replayed = qelmar({"list", "--refresh", "--json"});
  EXPECT_NE(replayed.err.find("studio-a：目录版本回退（1 < 2）"), std::string::npos)
      << replayed.err;
  EXPECT_EQ(studio_row()["catalog_version"], "1.1.0");

  auto removed = qelmar({"sources", "remove", "studio-a"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  // The row disappears with its source although the pack is still installed.
  EXPECT_TRUE(studio_row().is_null());
  EXPECT_EQ(qelmar({"sources", "list", "--json"}).out, "[]\n");
  // What it installed stays installed.
  EXPECT_TRUE(fs::exists(home_ / ".local/share/com.varnel/assets/studio-pack"));
}

TEST_F(SourcesVerbsTest, BadInputIsOneLineAndChangesNothing) {
  const std::string key = qelmar::test::read_file(pub());
  // This source stays registered for the whole test: it is the name the duplicate case collides
  // with and the one entry counted at the end.
  ASSERT_EQ(qelmar({"sources", "add", "studio-a", url(), "--key", key}).exit_code, 0);
  // args holds what follows `sources add`; error is the whole of standard error without its final
  // newline.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The added 2 makes the address differ from the registered one, so a refusal comes from the
  // name, the key or the scheme and not from a repeated address.
  const std::vector<Case> cases = {
      {{"bad/name", url() + "2", "--key", key},
       "目录来源名称只能由字母、数字、“-”和“_”组成（最多 64 个字符，不以“-”开头）：bad/name"},
      {{"b", "http://studio.example/c.json", "--key", key},
       "目录来源地址必须以 https:// 开头：http://studio.example/c.json"},
      {{"b", url() + "2"}, "目录来源必须提供签名公钥（--key）"},
      {{"b", url() + "2", "--key", "RWQ"},
       "目录来源的公钥不是有效的 minisign 公钥：not a minisign public key"},
      {{"studio-a", url() + "2", "--key", key}, "目录来源已存在：studio-a"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"sources", "add"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto refused = qelmar(args);
    EXPECT_EQ(refused.exit_code, 1) << c.error;
    EXPECT_EQ(refused.err, c.error + "\n");
  }
  // Still one source: none of the five refused additions was stored.
  auto sources = json::parse(qelmar({"sources", "list", "--json"}).out);
  EXPECT_EQ(sources.size(), 1u);
  auto unknown = qelmar({"sources", "remove", "nope"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "没有这个目录来源：nope\n");
  // A missing subcommand is a usage error with exit code 2, unlike the refusals above, which exit
  // 1.
  EXPECT_EQ(qelmar({"sources"}).exit_code, 2);
}

}  // namespace
}  // namespace qelmar::desktop::test
