/*
 * Judges the version order and the catalog rows of the command line, mostly against case tables
 * shared with the page's tests. rule_cases supplies a table by name, case_bootstrap turns one case
 * into the bootstrap answer that catalog_rows expects, and the resulting state and label are
 * compared with the case's "cli" entry. One test holds the table's hosts against the ones
 * hosts_json sends. The last uses a small catalog of its own to check row order and the JSON form.
 */
#include "desktop/cli/catalog_rows.hpp"

#include <gtest/gtest.h>

#include "desktop/catalog/detection.hpp"
#include "desktop/tests/cli/rule_cases.hpp"

namespace qelmar::desktop::cli {
namespace {

using nlohmann::json;

// Every case of the version order that the page's tests run too.
TEST(CatalogRowsTest, VersionsCompareByTheirDigitRuns) {
  const json table = testing::rule_cases("version-order");
  // An empty table would let the loop pass without checking anything.
  ASSERT_FALSE(table["cases"].empty());
  for (const auto& c : table["cases"]) {
    const std::string a = c[0], b = c[1];
    // A case is [a, b, result], and the result must match exactly, not just in sign.
    EXPECT_EQ(compare_versions(a, b), c[2].get<int>()) << a << " vs " << b;
  }
}

// bootstrap's answer for one case of the shared table: its item alone in the catalog, the hosts
// with the case's installation years (on Windows no host is refused).
json case_bootstrap(const json& table, const json& c) {
  json item = table["item"];
  // update() replaces whole top-level keys: a nested object in the case takes the place of the
  // default one and is not merged into it.
  item.update(c.value("item", json::object()));
  json years = table["installations"];
  years.update(c.value("installations", json::object()));
  const std::string platform = c.value("platform", "macos");
  json hosts = json::array();
  // Copies the host, so the shared table stays as loaded for the next case.
  for (json host : table["hosts"]) {
    host["installations"] = json::array();
    // A host without years gets an empty installations list.
    for (const auto& year : years.value(host["id"].get<std::string>(), json::array())) {
      host["installations"].push_back({{"year", year}, {"path", "/p"}});
    }
    if (platform == "windows") host["refusal"] = host["refusalLabel"] = nullptr;
    hosts.push_back(host);
  }
  return {{"catalog", {{"items", json::array({item})}}}, {"hosts", hosts}, {"platform", platform}};
}

TEST(CatalogRowsTest, EveryCaseOfTheTableSharedWithThePageGetsItsState) {
  const json table = testing::rule_cases("catalog-states");
  ASSERT_FALSE(table["cases"].empty());
  for (const auto& c : table["cases"]) {
    const std::string name = c["name"];
    json workspace = {{"installed", json::array()}};
    // A case without "installed" leaves the list empty, which means the item is not installed.
    if (c.contains("installed")) {
      workspace["installed"].push_back(
          {{"item_id", table["item"]["id"]}, {"version", c["installed"]}});
    }
    const auto rows = catalog_rows(case_bootstrap(table, c), workspace);
    ASSERT_EQ(rows.size(), 1U) << name;
    EXPECT_EQ(rows[0].state, c["cli"]["state"]) << name;
    EXPECT_EQ(rows[0].state_label, c["cli"]["label"]) << name;
  }
}

// The table's hosts are bootstrap's, so that both suites judge against what the page is sent.
TEST(CatalogRowsTest, TheSharedTableHoldsTheHostsBootstrapSends) {
  // The round trip through text gives a plain json value that compares with the table whatever the
  // key order. Installations are dropped because they depend on the machine, and the table keeps
  // its own apart from the hosts.
  json sent = json::parse(hosts_json({}).dump());
  for (auto& host : sent) host.erase("installations");
  EXPECT_EQ(testing::rule_cases("catalog-states")["hosts"], sent);
}

TEST(CatalogRowsTest, RowsKeepTheCatalogOrderAndCarryTheResolvedVersion) {
  // "newer" has version 1.0.0 but a latest release 1.2.0, so the row must show 1.2.0 and, with
  // 1.0.0 installed, an update. "soon" lacks name, host and version and must still get its row.
  const json bootstrap = {{"catalog",
                           {{"items",
                             {{{"id", "newer"},
                               {"name", "newer"},
                               {"kind", "asset"},
                               {"host", "photoshop"},
                               {"version", "1.0.0"},
                               {"latest_release", {{"version", "1.2.0"}}}},
                              {{"id", "soon"}, {"kind", "plugin"}, {"coming_soon", true}}}}}},
                          {"hosts", json::array()}};
  const json workspace = {{"installed", {{{"item_id", "newer"}, {"version", "1.0.0"}}}}};
  const auto rows = catalog_rows(bootstrap, workspace);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[1].state, kStateComingSoon);
  // Compared as text, so the order of the keys is part of what is checked.
  EXPECT_EQ(to_json(rows[0]).dump(),
            R"({"id":"newer","name":"newer","kind":"asset","host":"photoshop",)"
            R"("catalog_version":"1.2.0","installed_version":"1.0.0","state":"update_available"})");
}

}  // namespace
}  // namespace qelmar::desktop::cli
