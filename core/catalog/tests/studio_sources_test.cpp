/*
 * Checks which studio source names are accepted and how the store of sources behaves. The store
 * test fills a database in a temporary folder, lets that store go out of scope and opens the same
 * path again, so the later expectations rest on what was kept in the file.
 */
#include "core/catalog/studio_sources.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

TEST(StudioSourceNames, OnlyLettersDigitsDashAndUnderscore) {
  for (const std::string& name :
       std::vector<std::string>{"a", "studio-a", "Studio_2", std::string(64, 'x')}) {
    EXPECT_TRUE(validate_source_name(name)) << name;
  }
  // The length limit lies between 64 and 65 characters. The last name is built with an explicit
  // length of 3, because a plain literal would end at its NUL and be tested as the valid name "a".
  for (const std::string& name :
       std::vector<std::string>{"", "-a", "a/b", "..", "a.b", "a b", "a\\b", "a:b", "工作室",
                                std::string(65, 'x'), std::string("a\0b", 3)}) {
    auto refused = validate_source_name(name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidIdentifier);
  }
  EXPECT_EQ(studio_role("studio-a"), "studio:studio-a");
}

TEST(StudioSourceStore, KeepsSourcesAndItemOwnersAcrossOpens) {
  test::TempDir folder;
  const auto database = folder.path() / "state.sqlite";
  // Added first and first by URL, yet second by name, so the {b, a} expected from the list follows
  // the names.
  const StudioSource a{"b-studio", "https://a.example/c.json", "RWQkey"};
  const StudioSource b{"a-studio", "https://b.example/c.json", "RWQkey"};
  {
    auto store = StudioSourceStore::open(database);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(*store->add(a), StudioSourceStore::AddOutcome::Added);
    EXPECT_EQ(*store->add(b), StudioSourceStore::AddOutcome::Added);
    EXPECT_EQ(*store->add({a.name, "https://c.example/c.json", "RWQkey"}),
              StudioSourceStore::AddOutcome::NameTaken);
    EXPECT_EQ(*store->add({"c", a.url, "RWQkey"}), StudioSourceStore::AddOutcome::UrlTaken);
    ASSERT_TRUE(store->set_item_source("pack", std::string("b-studio")));
  }
  auto store = StudioSourceStore::open(database);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(*store->list(), (std::vector<StudioSource>{b, a}));
  EXPECT_EQ(*store->item_source("pack"), "b-studio");
  EXPECT_EQ(*store->item_source("other"), std::nullopt);
  // An empty owner clears the record, after which the item reads like one never set.
  ASSERT_TRUE(store->set_item_source("pack", std::nullopt));
  EXPECT_EQ(*store->item_source("pack"), std::nullopt);
  EXPECT_TRUE(*store->remove("a-studio"));
  EXPECT_FALSE(*store->remove("a-studio"));
  EXPECT_EQ(*store->list(), std::vector<StudioSource>{a});
}

}  // namespace
}  // namespace qelmar
