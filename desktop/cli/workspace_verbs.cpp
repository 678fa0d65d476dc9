// qelmar uninstall, restore, clean and status: the commands that change or show what is
// installed, with a short line (or the command's JSON with --json).

#include <optional>
#include <ostream>

#include "core/manager/task_status.hpp"
#include "desktop/cli/host_gate.hpp"
#include "desktop/cli/install_view.hpp"
#include "desktop/cli/task_follow.hpp"
#include "desktop/cli/text_table.hpp"
#include "desktop/cli/transfer_rate.hpp"
#include "desktop/cli/verbs.hpp"
#include "desktop/texts.hpp"

namespace qelmar::desktop::cli {
namespace {

// Runs `command`; prints its JSON with `json`, else `done_line` of the result. 0 or 1.
template <class Line>
int run_simple(CliRun& run, const char* command, const nlohmann::json& args, bool json,
               Line done_line) {
  // Everything the verb prints comes after the call has answered, so a failure leaves standard
  // output empty and only the error stream written.
  auto result = run.session.call(command, args);
  if (!result) {
    run.err << result.error() << '\n' << std::flush;
    return kExitFailed;
  }
  // `done_line` runs only without `json`; a notice it would add to the text is then found in the
  // raw result instead.
  run.out << (json ? compact(*result) : done_line(*result)) << '\n' << std::flush;
  return kExitOk;
}

// A key that is missing, null or of another type gives the fallback. json's own value() would
// throw on a wrong type, which is why the type is tested before reading.
std::string text_or(const nlohmann::ordered_json& value, const char* key, std::string fallback) {
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

// Only a number held as unsigned is read; a negative number, a fraction, a string or a missing key
// gives 0.
std::uint64_t number_or_zero(const nlohmann::ordered_json& value, const char* key) {
  auto it = value.find(key);
  return it != value.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// The most rows the status table shows, taken from the front of "downloads" in the order the state
// gives them.
constexpr std::size_t kRecentTasks = 10;

// An item that is not installed is refused in the words `update` uses, before the command
// would answer the library's English not-found text. Nothing when `id` is installed or the
// state cannot be read (the command then reports for itself).
std::optional<int> refuse_not_installed(CliRun& run, const std::string& id) {
  auto state = run.session.call("workspace_state", nlohmann::json::object());
  if (!state) return std::nullopt;
  const auto installed = state->find("installed");
  // An unreadable list is treated like an unreadable state: no refusal, so the command itself
  // decides. Refusing here would block an item that may well be installed.
  if (installed == state->end() || !installed->is_array()) return std::nullopt;
  for (const auto& record : *installed) {
    if (text_or(record, "item_id", "") == id) return std::nullopt;
  }
  // Reached only when the whole list was read without a match; an empty list therefore refuses
  // every ID.
  run.err << id << "：" << kNotInstalled << '\n' << std::flush;
  return kExitFailed;
}

}  // namespace

int run_uninstall(CliRun& run, const std::string& id, bool json, IfHostRunning if_host_running) {
  // The refusal comes before the host gate, so that a mistyped ID is answered at once and does not
  // first wait for a running host application.
  if (auto refused = refuse_not_installed(run, id)) return *refused;
  if (pass_host_gate(run, {{"itemId", id}}, id, if_host_running) == HostGate::Skip) return kExitOk;
  // The lambda holds `id` by reference, which is enough because run_simple calls it before this
  // function returns.
  return run_simple(
      run, "uninstall_item", {{"itemId", id}}, json, [&](const nlohmann::ordered_json& result) {
        std::string line = "已卸载 " + id;
        // A notice goes on a line of its own under the confirmation; null or a missing key adds
        // nothing.
        if (auto notice = result.find("notice"); notice != result.end() && notice->is_string())
          line += "\n" + notice->get<std::string>();
        return line;
      });
}

int run_restore(CliRun& run, const std::string& id, bool json, IfHostRunning if_host_running) {
  // Same order as in run_uninstall: first the refusal, then the gate, and only then the command
  // that changes files.
  if (auto refused = refuse_not_installed(run, id)) return *refused;
  if (pass_host_gate(run, {{"itemId", id}}, id, if_host_running) == HostGate::Skip) return kExitOk;
  return run_simple(run, "restore_previous", {{"itemId", id}}, json,
                    [](const nlohmann::ordered_json&) { return std::string("已恢复到上一版本"); });
}

int run_clean(CliRun& run, const CleanOptions& options) {
  // The option says what to keep while the command asks what to remove, hence the negation. The
  // defaults send keepBackups 1 and removeDownloads true.
  const nlohmann::json args = {{"keepBackups", options.keep_backups},
                               {"removeDownloads", !options.keep_downloads}};
  return run_simple(
      run, "cleanup_storage", args, options.json, [](const nlohmann::ordered_json& result) {
        // Counts missing from the result are shown as 0, so the line is complete in either case.
        return "已释放 " + size_text(static_cast<double>(number_or_zero(result, "freed_bytes"))) +
               "，删除 " + std::to_string(number_or_zero(result, "removed_files")) + " 个文件";
      });
}

int run_status(CliRun& run, bool json) {
  // Paths and state are both fetched before anything is printed, so a failure of the second call
  // does not leave half a report on standard output.
  auto paths = run.session.call("workspace_paths", nlohmann::json::object());
  if (!paths) {
    run.err << paths.error() << '\n' << std::flush;
    return kExitFailed;
  }
  auto state = run.session.call("workspace_state", nlohmann::json::object());
  if (!state) {
    run.err << state.error() << '\n' << std::flush;
    return kExitFailed;
  }
  if (json) {
    // Starts from a copy of the paths, so their keys come first in the ordered output and the
    // three keys of the state follow.
    nlohmann::ordered_json out = *paths;
    // On a state that can be changed, operator[] adds a missing key as null, so "installed" and
    // "downloads" appear in the output even when the state lacks them.
    out["installed"] = (*state)["installed"];
    out["downloads"] = (*state)["downloads"];
    out["catalog_keys"] = (*state).value("catalog_keys", 0);
    run.out << compact(out) << '\n' << std::flush;
    return kExitOk;
  }
  print_table(run.out, {"目录", "位置"},
              {{"应用数据", text_or(*paths, "app_data_dir", "")},
               {"状态数据库", text_or(*paths, "state_path", "")},
               {"下载", text_or(*paths, "downloads_dir", "")},
               {"素材", text_or(*paths, "asset_dir", "")}});
  // A state without "catalog_keys" counts as 0 keys and gets the unsigned text below; with 2 keys
  // the line names the number 2.
  const int keys = (*state).value("catalog_keys", 0);
  run.out << "目录签名："
          << (keys == 0 ? std::string(texts::kCatalogsUnsigned)
                        : "已启用（" + std::to_string(keys) + " 个受信任的密钥）")
          << '\n';
  std::vector<std::vector<std::string>> installed;
  // If the key is missing, operator[] yields null, and a loop over null runs zero times; the text
  // for an empty list is then printed.
  for (const auto& record : (*state)["installed"]) {
    installed.push_back({text_or(record, "item_id", ""), text_or(record, "version", ""),
                         text_or(record, "kind", ""), text_or(record, "target_path", "")});
  }
  run.out << '\n';
  if (installed.empty()) {
    run.out << "没有已安装的条目" << '\n';
  } else {
    print_table(run.out, {"已安装", "版本", "类型", "位置"}, installed);
  }
  std::vector<std::vector<std::string>> tasks;
  for (const auto& task : (*state)["downloads"]) {
    // Tested before the push, so the table stops at exactly kRecentTasks rows and later entries
    // are not formatted.
    if (tasks.size() == kRecentTasks) break;
    // The progress cell reads "downloaded / total"; a task without a known total shows a total of
    // zero bytes.
    tasks.push_back({text_or(task, "task_id", ""), task_status::label(text_or(task, "status", "")),
                     size_text(static_cast<double>(number_or_zero(task, "downloaded_bytes"))) +
                         " / " +
                         size_text(static_cast<double>(number_or_zero(task, "total_bytes"))),
                     text_or(task, "error", "")});
  }
  // Without tasks the blank line and the heading are left out as well, unlike the installed items,
  // which get a sentence when there are none.
  if (!tasks.empty()) {
    run.out << '\n';
    print_table(run.out, {"最近任务", "状态", "进度", "错误"}, tasks);
  }
  run.out << std::flush;
  return kExitOk;
}

}  // namespace qelmar::desktop::cli
