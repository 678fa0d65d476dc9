// qelmar sources add NAME URL --key KEY, sources list and sources remove NAME: the studio
// catalogs beside the vendor's, through the same commands as the settings page.

#include <ostream>

#include "desktop/cli/task_follow.hpp"
#include "desktop/cli/text_table.hpp"
#include "desktop/cli/verbs.hpp"

namespace qelmar::desktop::cli {
namespace {

std::string text_of(const nlohmann::ordered_json& value, const char* key) {
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string("-");
}

// Runs a source command; prints the list it answers (JSON, or `done` for the human reader).
int run_source_command(CliRun& run, const char* command, const nlohmann::json& args, bool json,
                       const std::string& done) {
  auto result = run.session.call(command, args);
  if (!result) {
    run.err << result.error() << '\n' << std::flush;
    return kExitFailed;
  }
  run.out << (json ? compact(*result) : done) << '\n' << std::flush;
  return kExitOk;
}

}  // namespace

int run_sources_add(CliRun& run, const SourceOptions& options) {
  return run_source_command(
      run, "add_catalog_source",
      {{"name", options.name}, {"url", options.url}, {"key", options.key}}, options.json,
      "已添加目录来源 " + options.name + "，下次刷新目录时载入（qelmar list --refresh）");
}

int run_sources_remove(CliRun& run, const SourceOptions& options) {
  return run_source_command(run, "remove_catalog_source", {{"name", options.name}}, options.json,
                            "已移除目录来源 " + options.name + "，已安装的条目保持不变");
}

int run_sources_list(CliRun& run, bool json) {
  auto result = run.session.call("catalog_sources", nlohmann::json::object());
  if (!result) {
    run.err << result.error() << '\n' << std::flush;
    return kExitFailed;
  }
  if (json) {
    run.out << compact(*result) << '\n' << std::flush;
    return kExitOk;
  }
  if (result->empty()) {
    run.out << "没有目录来源（qelmar sources add NAME URL --key KEY）" << '\n' << std::flush;
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& source : *result) {
    rows.push_back({text_of(source, "name"), text_of(source, "url"), text_of(source, "key_id")});
  }
  print_table(run.out, {"来源", "地址", "密钥 ID"}, rows);
  run.out << std::flush;
  return kExitOk;
}

}  // namespace qelmar::desktop::cli
