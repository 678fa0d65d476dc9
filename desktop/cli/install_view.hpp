#pragma once
// How the command line shows an install task: a one-line progress bar on a terminal, one plain
// line per stage otherwise, or the event payloads themselves as JSON lines.

#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qelmar::desktop::cli {

class InstallView {
 public:
  virtual ~InstallView() = default;
  // `start_install` answered `task_id` for the item called `name`.
  virtual void started(std::string_view name, std::string_view task_id) = 0;
  // One "install-task-updated" payload of that task.
  virtual void update(const nlohmann::ordered_json& payload) = 0;
};

enum class ViewKind { Bar, Lines, Json };

// `columns`: the terminal's width (for the bar).
std::unique_ptr<InstallView> make_install_view(ViewKind kind, std::ostream& out, int columns);

}  // namespace qelmar::desktop::cli
