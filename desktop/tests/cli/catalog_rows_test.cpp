#include "desktop/cli/catalog_rows.hpp"

#include <gtest/gtest.h>

namespace qelmar::desktop::cli {
namespace {

using nlohmann::json;

TEST(CatalogRowsTest, VersionsCompareByTheirDigitRuns) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {{"1.0.0", "1.0.0", 0}, {"1.10.0", "1.9.9", 1}, {"1.0", "1.0.0", 0},
                        {"v2", "1.9", 1},      {"1.0.0", "1.0.1", -1}, {"beta", "alpha", 1}};
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;
}

TEST(CatalogRowsTest, EachItemGetsTheFirstStateThatApplies) {
  auto item = [](std::string id, std::string kind, std::string host,
                 const json& extra = json::object()) {
    json out = {{"id", id},           {"name", id},           {"kind", kind},        {"host", host},
                {"version", "1.0.0"}, {"delivery", "direct"}, {"coming_soon", false}};
    out.update(extra);
    return out;
  };
  const json bootstrap = {
      {"catalog",
       {{"items",
         {item("soon", "plugin", "photoshop", {{"coming_soon", true}}),
          item("link", "asset", "photoshop", {{"delivery", "external"}}),
          item("max", "plugin", "3dsmax"),
          item("newer", "asset", "photoshop", {{"latest_release", {{"version", "1.2.0"}}}}),
          item("same", "asset", "photoshop"), item("ps-fits", "plugin", "photoshop"),
          item("ps-too-new", "plugin", "photoshop", {{"min_photoshop_year", 2027}}),
          item("su-missing", "plugin", "sketchup"), item("wood", "asset", "photoshop")}}}},
      {"hosts",
       {{{"id", "photoshop"}, {"installations", {{{"year", 2024}}, {{"year", 2026}}}}},
        {{"id", "sketchup"}, {"installations", json::array()}}}},
      {"platform", "macos"}};
  const json workspace = {{"installed",
                           {{{"item_id", "newer"}, {"version", "1.0.0"}},
                            {{"item_id", "same"}, {"version", "1.0.0"}}}}};
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"soon", "coming_soon"},
      {"link", "external_link"},
      {"max", "unsupported"},
      {"newer", "update_available"},
      {"same", "installed"},
      {"ps-fits", "available"},
      {"ps-too-new", "incompatible_host"},
      {"su-missing", "incompatible_host"},
      {"wood", "available"}};
  auto rows = catalog_rows(bootstrap, workspace);
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, expected[i].first);
    EXPECT_EQ(rows[i].state, expected[i].second) << rows[i].id;
  }
  EXPECT_EQ(rows[3].catalog_version, "1.2.0");
  EXPECT_EQ(rows[6].state_label, "不兼容 Photoshop 2026");
  EXPECT_EQ(rows[7].state_label, "未检测到 SketchUp 2021+");
  EXPECT_EQ(to_json(rows[3]).dump(),
            R"({"id":"newer","name":"newer","kind":"asset","host":"photoshop",)"
            R"("catalog_version":"1.2.0","installed_version":"1.0.0","state":"update_available"})");
}

}  // namespace
}  // namespace qelmar::desktop::cli
