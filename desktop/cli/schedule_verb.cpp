// qelmar schedule enable|disable|status: a per-user launchd agent (macOS) or systemd user timer
// (elsewhere) that runs `qelmar schedule run` once a day; a run missed while the machine slept
// runs at the next wake (StartCalendarInterval, Persistent=true). Each run appends one JSON line
// to the run log in the application-data folder, which status summarises.

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "core/system/process.hpp"
#include "desktop/cli/fleet_support.hpp"
#include "desktop/cli/fleet_verbs.hpp"
#include "desktop/cli/task_follow.hpp"

namespace qelmar::desktop::cli {
namespace {

namespace fs = std::filesystem;

[[maybe_unused]] constexpr const char* kAgentLabel = "com.varnel.apply";
constexpr const char* kUnitName = "qelmar-apply";
constexpr const char* kRunLog = "schedule-runs.jsonl";

// An empty HOME counts as unset; otherwise the paths built from it would be relative to the
// working directory.
std::optional<fs::path> home() {
  const char* value = std::getenv("HOME");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

// The files the schedule consists of.
std::vector<fs::path> schedule_files(const fs::path& home_dir) {
#if defined(__APPLE__)
  return {home_dir / "Library" / "LaunchAgents" / (std::string(kAgentLabel) + ".plist")};
#else
  // The .config folder is the default, and XDG_CONFIG_HOME replaces it only when absolute; a
  // relative value such as "conf" is ignored.
  fs::path config = home_dir / ".config";
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME");
      xdg != nullptr && fs::path(xdg).is_absolute()) {
    config = xdg;
  }
  const fs::path units = config / "systemd" / "user";
  // The order matters: schedule_texts returns its texts in the same one, and run_schedule_status
  // takes the last file, the timer, as the one that holds the time.
  return {units / (std::string(kUnitName) + ".service"),
          units / (std::string(kUnitName) + ".timer")};
#endif
}

// Escapes what would break element text, the only place it is used; quotes may stand there as they
// are. One pass over the input keeps the ampersands it adds from being escaped again.
std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A word of a systemd command line, quoted.
std::string unit_quote(const std::string& text) {
  // systemd expands % specifiers in the command line, so a percent sign is doubled, while quotes
  // and backslashes get a backslash: /a b/50% becomes "/a b/50%%".
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::vector<std::string> run_arguments(const ScheduleOptions& options) {
  const auto self = own_executable();
  return {self ? self->string() : std::string(), "schedule", "run", "--cooldown-hours",
          std::to_string(options.cooldown_hours)};
}

// The texts of schedule_files(), in the same order.
std::vector<std::string> schedule_texts(const ScheduleOptions& options) {
  const auto args = run_arguments(options);
  // Splits by position, so the caller must pass HH:MM with the leading zeros: 03:05 gives 03 and
  // 05.
  const std::string hour = options.at.substr(0, 2), minute = options.at.substr(3, 2);
#if defined(__APPLE__)
  std::ostringstream plist;
  plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        << "<plist version=\"1.0\">\n<dict>\n"
        << "  <key>Label</key>\n  <string>" << kAgentLabel << "</string>\n"
        << "  <key>ProgramArguments</key>\n  <array>\n";
  for (const auto& arg : args) plist << "    <string>" << xml_escape(arg) << "</string>\n";
  // stoi drops the leading zero, so 03:05 is written as the integers 3 and 5; scheduled_time pads
  // them again.
  plist << "  </array>\n"
        << "  <key>StartCalendarInterval</key>\n  <dict>\n"
        << "    <key>Hour</key>\n    <integer>" << std::stoi(hour) << "</integer>\n"
        << "    <key>Minute</key>\n    <integer>" << std::stoi(minute) << "</integer>\n"
        << "  </dict>\n"
        << "  <key>ProcessType</key>\n  <string>Background</string>\n"
        << "</dict>\n</plist>\n";
  return {plist.str()};
#else
  (void)xml_escape;
  std::string exec;
  for (const auto& arg : args) exec += (exec.empty() ? "" : " ") + unit_quote(arg);
  const std::string service =
      "[Unit]\nDescription=Qelmar管理器 scheduled run\n\n"
      "[Service]\nType=oneshot\nExecStart=" +
      exec + "\n";
  // scheduled_time finds the time by the exact text "OnCalendar=*-*-* ", so the two must change
  // together. 03:30 gives *-*-* 03:30:00, which is every day at that time.
  const std::string timer = "[Unit]\nDescription=Qelmar管理器 scheduled run, daily at " +
                            options.at + "\n\n[Timer]\nOnCalendar=*-*-* " + hour + ":" + minute +
                            ":00\nPersistent=true\nUnit=" + kUnitName +
                            ".service\n\n[Install]\nWantedBy=timers.target\n";
  return {service, timer};
#endif
}

// Without a data folder there is no log: a run then goes unrecorded, and status counts zero runs.
std::optional<fs::path> run_log(CliRun& run) {
  auto data = run.session.app_data_dir();
  if (!data) return std::nullopt;
  return *data / kRunLog;
}

std::uint64_t now_epoch() {
  // A clock set before 1970 gives a negative count, which would turn into a huge number in the
  // unsigned type, so it is held at 0.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count(), 0));
}

// The setting written into the installed files (--at), read back for status.
std::optional<std::string> scheduled_time(const std::string& text) {
#if defined(__APPLE__)
  auto hour = text.find("<key>Hour</key>");
  auto minute = text.find("<key>Minute</key>");
  if (hour == std::string::npos || minute == std::string::npos) return std::nullopt;
  auto number = [&](std::size_t at) {
    // 9 is the length of the opening tag, so open lands on the first digit. The search starts at
    // the key, so each key gets the number that follows it.
    auto open = text.find("<integer>", at) + 9;
    return std::stoi(text.substr(open, text.find("</integer>", open) - open));
  };
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d", number(hour), number(minute));
  return std::string(buffer);
#else
  auto at = text.find("OnCalendar=*-*-* ");
  if (at == std::string::npos) return std::nullopt;
  // 17 is the length of the text searched for and 5 that of HH:MM, so 03:30:00 loses its seconds.
  return text.substr(at + 17, 5);
#endif
}

}  // namespace

// Writes the schedule files, then prints the command that starts them without running it. A
// repeated call overwrites the files, so a new time or cooldown takes the place of the old one. A
// managed policy may refuse the call or replace either value.
int run_schedule_enable(CliRun& run, const ScheduleOptions& asked) {
  // What the policy's AutoUpdate fixes cannot be changed here.
  ScheduleOptions options = asked;
  if (const auto& policy = managed_policy(run); policy && policy->auto_update) {
    if (!policy->auto_update->enabled) {
      run.err << "定时运行已由管理员停用" << '\n' << std::flush;
      return kExitFailed;
    }
    options.at = policy->auto_update->at.value_or(options.at);
    options.cooldown_hours = policy->auto_update->cooldown_hours.value_or(options.cooldown_hours);
    // This notice does not stop the call; the policy's values are the ones installed. Asked for
    // 09:00 under a policy of 03:00, the files get 03:00. The error stream is used so that JSON
    // output stays intact.
    if (options.at != asked.at || options.cooldown_hours != asked.cooldown_hours) {
      run.err << "定时运行由管理员管理：每天 " << options.at << '\n' << std::flush;
    }
  }
  auto home_dir = home();
  if (!home_dir) {
    run.err << "无法确定主目录（HOME 未设置）" << '\n' << std::flush;
    return kExitFailed;
  }
  const auto files = schedule_files(*home_dir);
  const auto texts = schedule_texts(options);
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::error_code ec;
    fs::create_directories(files[i].parent_path(), ec);
    std::ofstream out(files[i], std::ios::binary | std::ios::trunc);
    out << texts[i];
    // The flush comes before the test, so that a failure to write out buffered text already shows
    // in the stream's state.
    out.flush();
    if (ec || !out) {
      run.err << files[i].string() << "：写入失败" << '\n' << std::flush;
      return kExitFailed;
    }
  }
  if (options.json) {
    nlohmann::ordered_json result{
        {"enabled", true}, {"at", options.at}, {"cooldown_hours", options.cooldown_hours}};
    auto list = nlohmann::ordered_json::array();
    for (const auto& file : files) list.push_back(file.string());
    result["files"] = list;
    run.out << compact(result) << '\n' << std::flush;
    return kExitOk;
  }
  run.out << "已启用定时运行：每天 " << options.at << '\n';
  for (const auto& file : files) run.out << "  " << file.string() << '\n';
#if defined(__APPLE__)
  run.out << "启动：launchctl load " << files[0].string() << '\n';
#else
  run.out << "启动：systemctl --user daemon-reload && systemctl --user enable --now " << kUnitName
          << ".timer" << '\n';
#endif
  run.out << std::flush;
  return kExitOk;
}

int run_schedule_disable(CliRun& run, bool json) {
  // Only a policy that keeps the schedule enabled blocks this; where the policy has it disabled,
  // leftover files can still be removed.
  if (const auto& policy = managed_policy(run);
      policy && policy->auto_update && policy->auto_update->enabled) {
    run.err << "定时运行由管理员管理，无法停用" << '\n' << std::flush;
    return kExitFailed;
  }
  auto home_dir = home();
  if (!home_dir) {
    run.err << "无法确定主目录（HOME 未设置）" << '\n' << std::flush;
    return kExitFailed;
  }
  std::size_t removed = 0;
  for (const auto& file : schedule_files(*home_dir)) {
    std::error_code ec;
    // remove returns false for a file that is not there, so only files really deleted count, and a
    // second disable succeeds with 0.
    if (fs::remove(file, ec)) ++removed;
  }
  if (json) {
    run.out << compact({{"enabled", false}, {"removed", removed}}) << '\n' << std::flush;
  } else {
    run.out << (removed > 0 ? "已停用定时运行" : "定时运行未启用") << '\n' << std::flush;
  }
  return kExitOk;
}

// Enabled means here that the last schedule file exists; launchd or systemd is not asked whether
// it is loaded. Without HOME the schedule reads as off, but the run log is still summarised.
int run_schedule_status(CliRun& run, bool json) {
  auto home_dir = home();
  std::optional<std::string> at;
  bool enabled = false;
  if (home_dir) {
    const auto files = schedule_files(*home_dir);
    std::error_code ec;
    enabled = fs::exists(files.back(), ec);
    if (enabled) {
      std::ifstream in(files.back(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      at = scheduled_time(text);
    }
  }
  std::size_t runs = 0, failed = 0;
  std::optional<nlohmann::json> last;
  if (auto log = run_log(run)) {
    std::ifstream in(*log);
    for (std::string line; std::getline(in, line);) {
      // With exceptions turned off a bad line parses to a discarded value, which is not an object,
      // so one damaged line does not lose the rest.
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (!entry.is_object()) continue;  // a line cut short by a crash
      ++runs;
      if (entry.value("exit_code", 0) != 0) ++failed;
      last = std::move(entry);
    }
  }
  if (json) {
    nlohmann::ordered_json result{{"enabled", enabled},
                                  {"at", at ? nlohmann::ordered_json(*at) : nullptr},
                                  {"runs", runs},
                                  {"failed_runs", failed},
                                  {"last_run", last ? nlohmann::ordered_json(*last) : nullptr}};
    run.out << compact(result) << '\n' << std::flush;
    return kExitOk;
  }
  run.out << "定时运行：" << (enabled ? "已启用，每天 " + at.value_or("?") : std::string("未启用"))
          << '\n'
          << "已运行 " << runs << " 次，失败 " << failed << " 次" << '\n';
  if (last) {
    run.out << "上次运行：" << last->value("command", "") << "，退出码 "
            << last->value("exit_code", 0) << "，" << last->value("finished_at", 0) << '\n';
  }
  run.out << std::flush;
  return kExitOk;
}

// Applies the policy's desired state when it has one and runs an update of all items otherwise.
// The log line is written after the work, whatever its exit code, so a process that dies midway
// leaves no line.
int run_schedule_run(CliRun& run, unsigned cooldown_hours) {
  const std::uint64_t started = now_epoch();
  const auto& policy = managed_policy(run);
  const bool apply = policy && (policy->desired_state_file || policy->desired_state);
  // The administrator's cooldown holds even for an agent written before the policy set it.
  if (policy && policy->auto_update && policy->auto_update->cooldown_hours) {
    cooldown_hours = *policy->auto_update->cooldown_hours;
  }
  int code = kExitOk;
  if (apply) {
    ApplyOptions options;
    options.refresh = true;
    options.cooldown_hours = cooldown_hours;
    code = run_apply(run, options);
  } else {
    InstallOptions options;
    options.all = true;
    options.refresh = true;
    options.cooldown_hours = cooldown_hours;
    code = run_update(run, options);
  }
  if (auto log = run_log(run)) {
    nlohmann::ordered_json line{{"started_at", started},
                                {"finished_at", now_epoch()},
                                {"command", apply ? "apply" : "update --all"},
                                {"cooldown_hours", cooldown_hours},
                                {"exit_code", code}};
    // Logging is best effort: trouble with the folder or the file leaves the exit code as the
    // apply or update returned it.
    std::error_code ec;
    fs::create_directories(log->parent_path(), ec);
    std::ofstream out(*log, std::ios::binary | std::ios::app);
    out << compact(line) << '\n';
  }
  return code;
}

}  // namespace qelmar::desktop::cli
