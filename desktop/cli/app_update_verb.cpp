// qelmar app-update check | install: the page's self-update without a window, through the same
// framework operations ("plugin:updater|check", "plugin:updater|download_and_install").

#include <ostream>

#include "desktop/cli/fleet_support.hpp"
#include "desktop/cli/task_follow.hpp"
#include "desktop/cli/text_table.hpp"
#include "desktop/cli/transfer_rate.hpp"
#include "desktop/cli/verbs.hpp"
#include "desktop/updater/update_texts.hpp"

namespace qelmar::desktop::cli {
namespace {

// Both verbs start with the check operation and read its answer the same way: a failure ends the
// verb, JSON null means nothing newer, and an object describes the update. Installing passes that
// object's rid to the download operation, whose events arrive through a callback while the call
// runs. In JSON mode the handle, the event payloads and the result go out one per line. In text
// mode the events feed a progress line that has to be closed before the closing message or error.
constexpr const char* kCheck = "plugin:updater|check";
constexpr const char* kDownloadAndInstall = "plugin:updater|download_and_install";

std::string version_of(const nlohmann::ordered_json& handle) {
  auto it = handle.find("version");
  return it != handle.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Null when there is no newer version; the error is printed.
std::optional<nlohmann::ordered_json> check(CliRun& run) {
  auto found = run.session.call(kCheck, nlohmann::json::object());
  if (!found) {
    run.err << found.error() << '\n' << std::flush;
    return std::nullopt;
  }
  // JSON null arrives here as a filled optional, so callers test the optional first for failure
  // and then is_null() for "nothing newer".
  return *found;
}

// Shows the download of the update: a bar on a terminal, nothing otherwise.
class UpdateProgress {
 public:
  UpdateProgress(CliRun& run, std::string version) : run_(run), version_(std::move(version)) {}

  void event(const nlohmann::ordered_json& payload) {
    const std::string kind = payload.value("event", "");
    const auto data = payload.value("data", nlohmann::ordered_json::object());
    if (kind == "Started") {
      auto length = data.find("contentLength");
      total_ =
          length != data.end() && length->is_number_unsigned() ? length->get<std::uint64_t>() : 0;
    } else if (kind == "Progress") {
      // Chunk lengths are added up: chunks of 400 and 600 bytes bring done_ to 400, then 1000.
      done_ += data.value("chunkLength", std::uint64_t{0});
    }
    if (!run_.terminal) return;
    const auto now = TransferRate::Clock::now();
    // The rate is fed before the 100 ms limit below, so chunks that cause no redraw still count
    // towards the speed.
    rate_.add(now, done_, total_);
    if (kind == "Progress" && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    std::string line = "正在下载 v" + version_ + "  " + size_text(static_cast<double>(done_));
    if (total_ > 0) line += " / " + size_text(static_cast<double>(total_));
    if (auto speed = rate_.text(); !speed.empty()) line += "  " + speed;
    // The carriage return redraws in place, and the escape sequence clears what a longer earlier
    // line left behind.
    run_.out << '\r' << line << "\x1b[K" << std::flush;
    drawn_ = true;
  }

  void end() {
    // Without a drawn line there is nothing to close, so piped output gets no stray blank line.
    if (drawn_) run_.out << '\n' << std::flush;
  }

 private:
  CliRun& run_;
  std::string version_;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
  TransferRate rate_;
  TransferRate::Clock::time_point last_draw_{};
  bool drawn_ = false;
};

}  // namespace

int run_app_update_check(CliRun& run, bool json) {
  auto found = check(run);
  if (!found) return kExitFailed;
  if (json) {
    run.out << compact(*found) << '\n' << std::flush;
  } else if (found->is_null()) {
    run.out << "当前已经是最新版本" << '\n' << std::flush;
  } else {
    run.out << "发现客户端新版本 v" << version_of(*found) << '\n';
    auto body = found->find("body");
    if (body != found->end() && body->is_string() && !body->get<std::string>().empty()) {
      run.out << body->get<std::string>() << '\n';
    }
    run.out << std::flush;
  }
  return kExitOk;
}

int run_app_update_install(CliRun& run, bool json) {
  // The policy is asked before the check, so a refused update starts no updater operation. A
  // policy that leaves the setting unset does not refuse.
  if (const auto& policy = managed_policy(run); policy && policy->disable_self_update == true) {
    run.err << updater::self_update_disabled_text << '\n' << std::flush;
    return kExitFailed;
  }
  auto found = check(run);
  if (!found) return kExitFailed;
  if (found->is_null()) {
    run.out << (json ? "null" : "当前已经是最新版本") << '\n' << std::flush;
    return kExitOk;
  }
  const std::string version = version_of(*found);
  if (json) run.out << compact(*found) << '\n' << std::flush;
  UpdateProgress progress(run, version);
  auto installed = run.session.call(kDownloadAndInstall, {{"handle", (*found)["rid"]}},
                                    [&](const InboxItem& item) {
                                      if (json) {
                                        run.out << compact(item.payload) << '\n' << std::flush;
                                      } else {
                                        progress.event(item.payload);
                                      }
                                    });
  // Runs before the result is looked at, so an error text also starts on a line of its own.
  progress.end();
  if (!installed) {
    run.err << installed.error() << '\n' << std::flush;
    return kExitFailed;
  }
  if (json) {
    run.out << compact(*installed) << '\n' << std::flush;
  } else {
    run.out << "客户端已更新到 v" << version << "，重新打开后生效" << '\n' << std::flush;
  }
  return kExitOk;
}

}  // namespace qelmar::desktop::cli
