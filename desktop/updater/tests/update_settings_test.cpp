#include "desktop/updater/update_settings.hpp"

#include <gtest/gtest.h>

#include "desktop/build_settings.hpp"

namespace qelmar::desktop::updater {
namespace {

TEST(UpdateSettings, AreThisBuildsVendorEndpointKeyAndVersion) {
  const auto settings = default_update_settings();
  ASSERT_EQ(settings.endpoints.size(), 1U);
  EXPECT_TRUE(settings.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(settings.endpoints[0].ends_with("/download/varnel/updates/latest.json"));
  EXPECT_EQ(settings.current_version, build_settings::app_version);
  EXPECT_EQ(settings.windows_install_mode, "passive");
  EXPECT_EQ(update_user_agent(settings), "qelmar-updater/" + settings.current_version);
}

}  // namespace
}  // namespace qelmar::desktop::updater
