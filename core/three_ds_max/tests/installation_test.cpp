/*
 * Checks which installation is selected, the wording of the error when none fits, and the exact
 * JSON text of a record. The records are made up, so no installation has to exist.
 */
#include "core/three_ds_max/installation.hpp"

#include <gtest/gtest.h>

namespace qelmar::three_ds_max {
namespace {

// Builds a record whose paths all derive from the year, in the member order of the struct.
ThreeDsMaxInstallation installed(std::uint16_t year) {
  const std::string root = "C:/Program Files/Autodesk/3ds Max " + std::to_string(year);
  return {root, root + "/3dsmax.exe", root + "/scripts", year};
}

TEST(ThreeDsMaxSelectTest, ChoosesTheFirstCompatibleInstallation) {
  EXPECT_EQ(select_installation({}, std::nullopt).error().to_string(),
            "not found: no 3ds Max installation compatible with 2024+");
  const std::vector<ThreeDsMaxInstallation> all = {installed(2025), installed(2023)};
  auto newest = select_installation(all, std::nullopt);
  ASSERT_TRUE(newest);
  EXPECT_EQ(*newest, all[0]);
  EXPECT_EQ(newest->plugin_dir(), all[0].scripts_path);
  // 2023 is in the list, but it lies below the floor of 2024, so asking for it by year still finds
  // nothing.
  EXPECT_EQ(select_installation(all, 2023).error(),
            CoreError::not_found("no 3ds Max installation compatible with 2023"));
}

TEST(ThreeDsMaxJsonTest, WritesKeysInOrder) {
  const nlohmann::ordered_json json = installed(2025);
  EXPECT_EQ(json.dump(), R"({"year":2025,"path":"C:/Program Files/Autodesk/3ds Max 2025",)"
                         R"("executable":"C:/Program Files/Autodesk/3ds Max 2025/3dsmax.exe",)"
                         R"("scripts_path":"C:/Program Files/Autodesk/3ds Max 2025/scripts"})");
}

}  // namespace
}  // namespace qelmar::three_ds_max
