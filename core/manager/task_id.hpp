#pragma once
// Task identifiers, as the task rows, the task locks and the page read them: "<item id>@<version>"
// for an install of an item version, "<item id>@uninstall" and "<item id>@repair" for the
// uninstall and the repair of an item. Item ids hold no "@", so the item of a task id is
// everything before the first one.

#include <string>
#include <string_view>

#include "core/model/catalog.hpp"

namespace qelmar {

// The task identifier of an item version: id + "@" + version.
std::string task_id_for(const CatalogItem& item);

// The task identifier of an item's repair (its journal entry and its task lock).
std::string repair_task_id(std::string_view item_id);

// The task identifier of an item's uninstall (its journal entry and its task lock).
std::string uninstall_task_id(std::string_view item_id);

// The item id of a task id: the part before the first "@" (all of it when there is none).
std::string_view task_item_id(std::string_view task_id);

// What follows the item id: the version of an install task ("uninstall", "repair" for those),
// empty when the task id holds no "@".
std::string_view task_version(std::string_view task_id);

}  // namespace qelmar
