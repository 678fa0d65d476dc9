#include "core/manager/task_id.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qelmar {
namespace {

TEST(TaskId, EveryTaskIdReadsBackAsItsItemAndVersion) {
  CatalogItem item;
  item.id = "sketch-tools";
  item.version = "2.0.1-beta@2";  // a version may hold "@"; an item id may not
  struct Case {
    std::string task_id;
    const char* version;
  };
  const Case cases[] = {
      {task_id_for(item), "2.0.1-beta@2"},
      {uninstall_task_id(item.id), "uninstall"},
      {repair_task_id(item.id), "repair"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(task_item_id(c.task_id), item.id) << c.task_id;
    EXPECT_EQ(task_version(c.task_id), c.version) << c.task_id;
  }
  EXPECT_EQ(task_id_for(item), "sketch-tools@2.0.1-beta@2");
  // Without a separator the whole text is the item and there is no version.
  EXPECT_EQ(task_item_id("plain"), "plain");
  EXPECT_EQ(task_version("plain"), "");
}

}  // namespace
}  // namespace qelmar
