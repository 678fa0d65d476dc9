// qelmar mirrors add|list|remove: the user's content-addressed mirrors, tried in order before
// the vendor; qelmar mirror sync DIR: fills a folder that any static server can serve as one;
// qelmar bundle export|import: the same in one file for machines without a connection;
// qelmar offline on|off: the setting that keeps every verb from connecting.

#include "desktop/cli/mirror_verbs.hpp"

#include <filesystem>
#include <ostream>
#include <vector>

#include "core/download/mirror_layout.hpp"
#include "desktop/cli/task_follow.hpp"
#include "desktop/texts.hpp"

namespace qelmar::desktop::cli {
namespace {

int failed(CliRun& run, const std::string& text) {
  run.err << text << '\n' << std::flush;
  return kExitFailed;
}

// Reads the user's own list, the one that set_mirrors replaces; run_mirrors_list prints
// effective_mirrors, a separate field of the same answer.
std::vector<std::string> user_mirrors(const nlohmann::ordered_json& settings) {
  std::vector<std::string> mirrors;
  for (const auto& mirror : settings.at("mirrors")) mirrors.push_back(mirror.get<std::string>());
  return mirrors;
}

// The arguments that choose the items: "itemIds", "all" or "lockFile".
nlohmann::json item_choice(const MirrorOptions& options) {
  // "all" is sent even when false, while the other two keys are left out when empty.
  nlohmann::json args{{"all", options.all}};
  if (!options.items.empty()) args["itemIds"] = options.items;
  if (!options.lock.empty()) {
    // A relative path is resolved against this process's working directory before it is handed on:
    // lock.json given in /work is sent as /work/lock.json.
    args["lockFile"] = std::filesystem::absolute(std::filesystem::path(options.lock)).string();
  }
  return args;
}

}  // namespace

int run_mirrors_list(CliRun& run, bool json) {
  auto settings = run.session.call("mirror_settings", nlohmann::json::object());
  if (!settings) return failed(run, settings.error());
  if (json) {
    run.out << compact(*settings) << '\n' << std::flush;
    return kExitOk;
  }
  const auto& mirrors = settings->at("effective_mirrors");
  if (mirrors.empty()) run.out << "未配置镜像\n";
  for (const auto& mirror : mirrors) run.out << mirror.get<std::string>() << '\n';
  if (settings->at("effective_offline").get<bool>()) run.out << "离线模式已开启\n";
  run.out << std::flush;
  return kExitOk;
}

// The list is read, edited and sent back whole. The address is looked up and stored in its
// normalized form, so two spellings that normalize alike count as one mirror. Adding a present
// mirror or removing an absent one fails before anything is saved.
int run_mirrors_change(CliRun& run, const std::string& address, bool add, bool json) {
  auto base = normalize_mirror_base(address);
  if (!base) return failed(run, texts::mirror_address_refused(address));
  auto settings = run.session.call("mirror_settings", nlohmann::json::object());
  if (!settings) return failed(run, settings.error());
  auto mirrors = user_mirrors(*settings);
  const auto at = std::find(mirrors.begin(), mirrors.end(), *base);
  if (add && at != mirrors.end()) return failed(run, "镜像已存在：" + *base);
  if (!add && at == mirrors.end()) return failed(run, "没有此镜像：" + *base);
  if (add) {
    // The end of the list is the last place tried; erasing keeps the order of the rest.
    mirrors.push_back(*base);
  } else {
    mirrors.erase(at);
  }
  auto saved = run.session.call("set_mirrors", {{"mirrors", mirrors}});
  if (!saved) return failed(run, saved.error());
  run.out << (json ? compact(*saved) : (add ? "已添加镜像 " : "已移除镜像 ") + *base) << '\n'
          << std::flush;
  return kExitOk;
}

// Failed items do not hide the rest of the report: the counts or the JSON still go to the output
// stream, and each failure gets a line on the error stream. One failure is enough for kExitFailed,
// even when other packages were fetched.
int run_mirror_sync(CliRun& run, const MirrorOptions& options) {
  nlohmann::json args = item_choice(options);
  args["folder"] = options.folder;
  auto report = run.session.call("sync_mirror", args);
  if (!report) return failed(run, report.error());
  const auto& failures = report->at("failed");
  if (options.json) {
    run.out << compact(*report) << '\n';
  } else {
    run.out << "已下载 " << report->at("fetched").size() << " 个安装包，已存在 "
            << report->at("present").size() << " 个，目录文件 " << report->at("catalogs").size()
            << " 个\n";
  }
  for (const auto& failure : failures) {
    run.err << failure.at("item_id").get<std::string>() << "："
            << failure.at("error").get<std::string>() << '\n';
  }
  run.out << std::flush;
  run.err << std::flush;
  return failures.empty() ? kExitOk : kExitFailed;
}

int run_bundle_export(CliRun& run, const MirrorOptions& options) {
  nlohmann::json args = item_choice(options);
  args["file"] = options.folder;
  auto report = run.session.call("export_bundle", args);
  if (!report) return failed(run, report.error());
  if (options.json) {
    run.out << compact(*report) << '\n' << std::flush;
  } else {
    run.out << "已导出离线包 " << report->at("file").get<std::string>() << "：安装包 "
            << report->at("items").size() << " 个，目录文件 " << report->at("catalogs").size()
            << " 个\n"
            << std::flush;
  }
  return kExitOk;
}

int run_bundle_import(CliRun& run, const MirrorOptions& options) {
  auto report = run.session.call(
      "import_bundle", {{"file", options.folder}, {"allowExpired", options.allow_expired}});
  if (!report) return failed(run, report.error());
  // The notes go to the error stream in both forms, so that with JSON the output stream holds a
  // single line that a script can parse.
  for (const auto& note : report->at("notes")) run.err << note.get<std::string>() << '\n';
  run.err << std::flush;
  if (options.json) {
    run.out << compact(*report) << '\n' << std::flush;
  } else {
    run.out << "已导入离线包：安装包 " << report->at("packages").size() << " 个，目录 "
            << report->at("catalogs").size() << " 份\n"
            << std::flush;
  }
  return kExitOk;
}

int run_offline_setting(CliRun& run, const std::string& state) {
  // Only the exact text "on" switches the setting on; every other value is sent as false.
  auto saved = run.session.call("set_offline", {{"offline", state == "on"}});
  if (!saved) return failed(run, saved.error());
  run.out << (state == "on" ? "离线模式已开启" : "离线模式已关闭") << '\n' << std::flush;
  return kExitOk;
}

// Call this after the verbs and their nested verbs are declared: the loops reach only those that
// exist by then, two levels deep. Fallthrough hands an option that a verb does not know to its
// parent, so in "mirrors add --offline" the flag climbs from add to mirrors to the app, where it
// is declared.
void declare_offline_flag(CLI::App& app, bool& offline) {
  app.add_flag("--offline", offline,
               "No connection at all: catalogs from the cache, packages "
               "from the download cache and folder mirrors");
  // The empty filter asks CLI11 for every declared subcommand; the call without an argument
  // returns just the parsed ones.
  for (auto* verb : app.get_subcommands({})) {
    verb->fallthrough();
    for (auto* nested : verb->get_subcommands({})) nested->fallthrough();
  }
}

}  // namespace qelmar::desktop::cli
