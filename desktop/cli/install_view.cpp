/*
 * Shows the progress of installs on a stream in one of three forms: JSON lines, a text line per
 * change of status, or a bar redrawn in place. make_install_view picks the form; the caller then
 * calls started for an item and passes that item's task payloads to update. In the text forms
 * started resets what was remembered of the item before, so one view can serve a whole batch in
 * turn.
 */
#include "desktop/cli/install_view.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>

#include "core/manager/task_status.hpp"
#include "desktop/cli/text_table.hpp"
#include "desktop/cli/transfer_rate.hpp"
#include "desktop/texts.hpp"

namespace qelmar::desktop::cli {
namespace {

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarCells = 24;

// Bytes that are not valid UTF-8 are replaced; the library's default handler would throw instead.
std::string compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string text_of(const ordered_json& payload, const char* key) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a number stored as unsigned is accepted: a negative or fractional one reads as 0, like a
// missing key.
std::uint64_t number_of(const ordered_json& payload, const char* key) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// "<name>  <stage>" with the size (and the mirror) while downloading and the folder once it is
// known.
std::string stage_line(std::string_view name, const ordered_json& payload) {
  const std::string status = text_of(payload, "status");
  std::string line = std::string(name) + "  " + task_status::label(status);
  const std::string target = text_of(payload, "target_path");
  if (status == task_status::kDownloading) {
    line += "  " + size_text(static_cast<double>(number_of(payload, "total_bytes")));
    if (const std::string mirror = text_of(payload, "mirror"); !mirror.empty()) {
      line += "  " + std::string(texts::kFromMirror) + mirror;
    }
  } else if (!target.empty() && status != task_status::kFailed) {
    line += "  " + target;
  }
  return line;
}

class JsonView final : public InstallView {
 public:
  explicit JsonView(std::ostream& out) : out_(out) {}
  void started(std::string_view, std::string_view task_id) override {
    out_ << compact(ordered_json(std::string(task_id))) << '\n' << std::flush;
  }
  void update(const ordered_json& payload) override {
    out_ << compact(payload) << '\n' << std::flush;
  }

 private:
  std::ostream& out_;
};

class LineView final : public InstallView {
 public:
  explicit LineView(std::ostream& out) : out_(out) {}
  void started(std::string_view name, std::string_view) override {
    name_ = std::string(name);
    // Without this, an item whose first status equals the last one of the item before would get no
    // line for it.
    last_status_.clear();
  }
  void update(const ordered_json& payload) override {
    const std::string status = text_of(payload, "status");
    if (status == last_status_) return;
    last_status_ = status;
    out_ << stage_line(name_, payload) << '\n' << std::flush;
  }

 private:
  std::ostream& out_;
  std::string name_;
  std::string last_status_;
};

class BarView final : public InstallView {
 public:
  BarView(std::ostream& out, int columns) : out_(out), columns_(std::max(columns, 20)) {}
  void started(std::string_view name, std::string_view) override {
    name_ = std::string(name);
    rate_ = TransferRate();
    last_status_.clear();
  }
  void update(const ordered_json& payload) override {
    const std::string status = text_of(payload, "status");
    const auto now = Clock::now();
    if (task_status::is_final(status)) {
      // The final state is drawn without the interval check, and the newline after it keeps the
      // next item from overwriting it.
      draw(stage_line(name_, payload));
      out_ << '\n' << std::flush;
      last_status_ = status;
      return;
    }
    if (status != task_status::kDownloading) {
      last_status_ = status;
      draw(stage_line(name_, payload) + (status == task_status::kQueued ? "" : "…"));
      return;
    }
    const auto done = number_of(payload, "downloaded_bytes");
    const auto total = number_of(payload, "total_bytes");
    // The sample goes in before the interval check, so updates that are not drawn still reach the
    // rate.
    rate_.add(now, done, total);
    // The first download update is drawn at once because the status differs; a later one arriving
    // 60 ms after the last draw is not drawn.
    if (status == last_status_ && now - last_draw_ < kRedrawInterval) return;
    last_status_ = status;
    draw(download_line(done, total));
  }

 private:
  std::string download_line(std::uint64_t done, std::uint64_t total) const {
    // Capped at 1 because a larger share would make the number of '-' cells below negative; a
    // total of 0 shows an empty bar. 3 of 8 bytes gives 0.375: 9 of 24 cells and 37%.
    const double share =
        total == 0 ? 0.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    const int filled = static_cast<int>(share * kBarCells);
    std::string bar = "[" + std::string(filled, '#') + std::string(kBarCells - filled, '-') + "]";
    std::string line = name_ + "  " + task_status::label(task_status::kDownloading) + "  " + bar +
                       " " + std::to_string(static_cast<int>(share * 100)) + "%  " +
                       size_text(static_cast<double>(done)) + " / " +
                       size_text(static_cast<double>(total));
    const std::string speed = rate_.text();
    // The speed is added only if the line stays narrower than the terminal: at 80 columns, 66 plus
    // 2 spaces plus 11 fits, but 12 does not. A wrapped line would not be redrawn cleanly, since
    // the carriage return goes back only to the start of the current row.
    if (!speed.empty() &&
        display_width(line) + 2 + display_width(speed) < static_cast<std::size_t>(columns_)) {
      line += "  " + speed;
    }
    return line;
  }

  // Redraws the one bar line in place: carriage return, the text, clear to the line's end.
  void draw(const std::string& line) {
    out_ << '\r' << line << "\x1b[K" << std::flush;
    last_draw_ = Clock::now();
  }

  std::ostream& out_;
  int columns_;
  std::string name_;
  std::string last_status_;
  TransferRate rate_;
  Clock::time_point last_draw_{};
};

}  // namespace

std::unique_ptr<InstallView> make_install_view(ViewKind kind, std::ostream& out, int columns) {
  switch (kind) {
    case ViewKind::Bar:
      return std::make_unique<BarView>(out, columns);
    case ViewKind::Lines:
      return std::make_unique<LineView>(out);
    case ViewKind::Json:
      return std::make_unique<JsonView>(out);
  }
  // Reached only by a value outside the enumerators.
  return std::make_unique<LineView>(out);
}

}  // namespace qelmar::desktop::cli
