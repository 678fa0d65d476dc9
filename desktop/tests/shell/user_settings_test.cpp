// The user's settings file: defaults, round trip, keys of others kept, bad files refused, and
// the mirrors a download tries.

#include "desktop/settings/user_settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/download/mirror_layout.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar::desktop::test {
namespace {

namespace fs = std::filesystem;
using qelmar::test::read_file;
using qelmar::test::write_file;

// The steps share one settings file, so each starts from what the step before left on disk: no
// file, a valid file, then broken ones.
TEST(UserSettingsTest, ReadWriteKeepsOtherKeysAndRefusesBadFiles) {
  qelmar::test::TempDir dir;
  auto defaults = read_user_settings(dir.path());
  ASSERT_TRUE(defaults) << defaults.error();
  // A missing file is no error: it reads as a default-constructed UserSettings.
  EXPECT_EQ(*defaults, UserSettings{});

  // The file starts with offline true and a key the settings do not cover, so the write has to
  // change the first to false and carry the second over.
  write_file(user_settings_path(dir.path()),
             R"({"sources": [{"name": "studio"}], "offline": true})");
  UserSettings settings{{"https://cache.lan/q"}, false};
  ASSERT_TRUE(write_user_settings(dir.path(), settings));
  auto back = read_user_settings(dir.path());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, settings);
  const auto file = nlohmann::json::parse(read_file(user_settings_path(dir.path())));
  EXPECT_EQ(file["sources"][0]["name"], "studio");

  // In turn: wrong top-level type, cut-off JSON, mirrors as a plain string, a number inside
  // mirrors, and offline as a string. Valid JSON with a wrongly typed value is refused just like a
  // syntax error, not replaced by defaults.
  for (const std::string bad :
       {"[]", "{", R"({"mirrors": "https://x"})", R"({"mirrors": [1]})", R"({"offline": "yes"})"}) {
    write_file(user_settings_path(dir.path()), bad);
    auto refused = read_user_settings(dir.path());
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "设置文件无法读取：" + user_settings_path(dir.path()).string());
    // A broken file is not overwritten either.
    EXPECT_FALSE(write_user_settings(dir.path(), settings));
    EXPECT_EQ(read_file(user_settings_path(dir.path())), bad);
  }
}

TEST(UserSettingsTest, PolicyMirrorsComeFirstAndTheStoreOnlyWhenItHoldsThePackage) {
  UserSettings user{{"https://b.lan/", "https://a.lan", "http://refused.lan"}, false};
  EXPECT_EQ(effective_mirrors({"https://a.lan/", "ftp://x"}, user),
            (std::vector<std::string>{"https://a.lan", "https://b.lan"}));

  qelmar::test::TempDir dir;
  const std::string digest(64, 'c');
  const DownloadSources sources{{"https://a.lan"}, false};
  // Nothing is stored under this digest yet, so the store is not offered as a mirror.
  EXPECT_EQ(mirrors_for(sources, dir.path(), digest), std::vector<std::string>{"https://a.lan"});
  write_file(package_store_dir(dir.path()) / mirror_relative_path(digest), "bytes");
  // The file now sits at the path derived from the digest, which puts the store ahead of the
  // network mirror.
  EXPECT_EQ(mirrors_for(sources, dir.path(), digest),
            (std::vector<std::string>{package_store_base(dir.path()), "https://a.lan"}));
  // The stored text is five bytes long: an expected size of 5 counts as held, while 6 below does
  // not, although path and digest are the same. none.zip does not exist, so the answer comes from
  // the store.
  EXPECT_TRUE(held_locally(mirrors_for(sources, dir.path(), digest), dir / "none.zip",
                           "https://vendor/x.zip", digest, 5));
  EXPECT_FALSE(held_locally(mirrors_for(sources, dir.path(), digest), dir / "none.zip",
                            "https://vendor/x.zip", digest, 6));
}

}  // namespace
}  // namespace qelmar::desktop::test
