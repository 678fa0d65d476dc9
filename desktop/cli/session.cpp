/*
 * Lets one waiting thread use an event-driven bridge: events, late answers and interrupts are
 * queued in one inbox, and the reader takes them out in order. call blocks on that inbox until its
 * answer comes, while begin returns and has a late result queued as an event. The callbacks hold
 * the inbox weakly, so a result that outlives it is dropped.
 */
#include "desktop/cli/session.hpp"

#include <unistd.h>

#include <cstdio>

#include "desktop/cli/exit_codes.hpp"

namespace qelmar::desktop::cli {

void Inbox::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  {
    // The watch runs under this lock, so it must not emit or call set_watch itself, which would
    // deadlock. In return, once set_watch is back, the former watch is no longer running.
    std::lock_guard lock(watch_mutex_);
    if (watch_) watch_(event, payload);
  }
  push({.kind = InboxItem::Kind::Event, .event = std::string(event), .payload = payload});
}

void Inbox::answer(TextResult<nlohmann::ordered_json> result) {
  push({.kind = InboxItem::Kind::Answer, .answer = std::move(result)});
}

void Inbox::set_watch(Watch watch) {
  std::lock_guard lock(watch_mutex_);
  watch_ = std::move(watch);
}

void Inbox::interrupt() { push({.kind = InboxItem::Kind::Interrupt}); }

void Inbox::push(InboxItem item) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  changed_.notify_all();
}

InboxItem Inbox::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !items_.empty(); });
  InboxItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

Session::Session(const Dispatcher& commands, const std::function<void(Bridge&)>& register_plugins,
                 std::function<std::optional<std::filesystem::path>()> app_data_dir)
    : inbox_(std::make_shared<Inbox>()),
      bridge_(commands, CommandContext(inbox_, std::move(app_data_dir), &tasks_)) {
  if (register_plugins) register_plugins(bridge_);
}

TextResult<nlohmann::ordered_json> Session::call(
    std::string_view name, const nlohmann::json& args,
    const std::function<void(const InboxItem&)>& on_event) {
  std::weak_ptr<Inbox> inbox = inbox_;
  auto now = bridge_.call(name, args, [inbox](TextResult<nlohmann::ordered_json> result) {
    if (auto alive = inbox.lock()) alive->answer(std::move(result));
  });
  if (now) return std::move(*now);
  for (;;) {
    auto item = inbox_->next();
    // An answer carries no command name, so the first one is taken as this call's; begin queues
    // events instead, which cannot be mistaken for it.
    if (item.kind == InboxItem::Kind::Answer) return std::move(item.answer);
    if (item.kind == InboxItem::Kind::Event && on_event) on_event(item);
  }
}

std::optional<TextResult<nlohmann::ordered_json>> Session::begin(std::string_view name,
                                                                 const nlohmann::json& args) {
  std::weak_ptr<Inbox> inbox = inbox_;
  // name is only a view, so the callback keeps its own copy for an answer that comes after the
  // caller's text is gone.
  return bridge_.call(
      name, args, [inbox, event = std::string(name)](TextResult<nlohmann::ordered_json> result) {
        auto alive = inbox.lock();
        if (!alive) return;
        alive->emit(
            event, result ? std::move(*result) : nlohmann::ordered_json{{"error", result.error()}});
      });
}

bool Session::long_running(std::string_view name) const {
  const CommandSpec* spec = bridge_.commands().find(name);
  return spec != nullptr && spec->long_running;
}

void Session::interrupt() {
  if (following_) return inbox_->interrupt();
  // _exit skips destructors and stdio flushing, so C streams are flushed by hand and no install
  // worker is waited for.
  std::fflush(nullptr);
  ::_exit(kExitInterrupted);
}

std::optional<std::filesystem::path> Session::app_data_dir() const {
  return bridge_.context().app_data_dir();
}

}  // namespace qelmar::desktop::cli
