/*
 * Builds task ids by joining an item id and a suffix, and splits them again at the first
 * separator.
 */
#include "core/manager/task_id.hpp"

namespace qelmar {

namespace {

constexpr char kSeparator = '@';

}  // namespace

std::string task_id_for(const CatalogItem& item) { return item.id + kSeparator + item.version; }

std::string repair_task_id(std::string_view item_id) {
  return std::string(item_id) + kSeparator + "repair";
}

std::string uninstall_task_id(std::string_view item_id) {
  return std::string(item_id) + kSeparator + "uninstall";
}

std::string_view task_item_id(std::string_view task_id) {
  return task_id.substr(0, task_id.find(kSeparator));
}

std::string_view task_version(std::string_view task_id) {
  // Later separators stay in the version: "a@1@2" gives "1@2". Without the npos check, at + 1
  // would wrap to 0 and return the whole id.
  const auto at = task_id.find(kSeparator);
  return at == std::string_view::npos ? std::string_view() : task_id.substr(at + 1);
}

}  // namespace qelmar
