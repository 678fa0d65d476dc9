// qelmar invoke COMMAND [JSON]: one command of the page's table, or one framework operation
// ("plugin:..."), with its result as one line of JSON.

#include <ostream>

#include "desktop/cli/task_follow.hpp"
#include "desktop/cli/verbs.hpp"

namespace qelmar::desktop::cli {
namespace {

// Parse errors of the argument text can quote a long token; keep the line short.
std::string shorten(std::string text) {
  constexpr std::size_t limit = 200;
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "…";
}

}  // namespace

std::string compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int run_invoke(CliRun& run, const std::string& name, const std::optional<std::string>& json) {
  nlohmann::json arguments = nlohmann::json::object();
  if (json) {
    try {
      arguments = nlohmann::json::parse(*json);
    } catch (const nlohmann::json::exception& error) {
      run.err << shorten(std::string("invalid JSON arguments: ") + error.what()) << '\n'
              << std::flush;
      return kExitFailed;
    }
  }
  auto print_event = [&run](const nlohmann::ordered_json& payload) {
    run.out << compact(payload) << '\n' << std::flush;
  };
  // Events of a deferred operation (the update download's progress) print as they come, its
  // result last; a long-running command prints its result (the task id) first, then its events.
  auto result =
      run.session.call(name, arguments, [&](const InboxItem& item) { print_event(item.payload); });
  if (!result) {
    run.err << result.error() << '\n' << std::flush;
    return kExitFailed;
  }
  run.out << compact(*result) << '\n' << std::flush;
  if (!run.session.long_running(name)) return kExitOk;
  const std::string task_id = result->is_string() ? result->get<std::string>() : std::string();
  return follow_task(run.session, task_id, /*all_tasks=*/true, print_event, run.err).exit_code;
}

}  // namespace qelmar::desktop::cli
