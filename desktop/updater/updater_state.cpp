/*
 * Keeps the page's pending updates and the single install slot under one mutex, and runs the
 * plugin's slow work on worker threads. An install takes the slot with begin_install, hands over
 * its worker's stop source through install_started and gives the slot back with end_install. A
 * forget that falls between the first two calls is made good by the second. run_worker turns the
 * result or exception of the work into the answer for the page.
 */
#include "desktop/updater/updater_state.hpp"

#include <exception>
#include <new>

#include "desktop/managed_policy.hpp"

namespace qelmar::desktop::updater {

std::int64_t UpdaterState::keep(PendingUpdate update) {
  std::lock_guard lock(mutex_);
  const std::int64_t rid = next_rid_++;
  pending_.emplace(rid, std::move(update));
  return rid;
}

std::optional<PendingUpdate> UpdaterState::find(std::int64_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(rid);
  if (it == pending_.end()) return std::nullopt;
  return it->second;
}

void UpdaterState::forget(std::int64_t rid) {
  std::lock_guard lock(mutex_);
  pending_.erase(rid);
  if (installing_ && installing_rid_ == rid) install_stop_.request_stop();
}

bool UpdaterState::begin_install(std::int64_t rid) {
  std::lock_guard lock(mutex_);
  if (installing_) return false;
  installing_ = true;
  installing_rid_ = rid;
  // No worker is known yet. A source without a stop state ignores request_stop, so a forget at
  // this point only erases the entry.
  install_stop_ = std::stop_source(std::nostopstate);
  return true;
}

void UpdaterState::install_started(std::stop_source stop) {
  std::lock_guard lock(mutex_);
  install_stop_ = std::move(stop);
  // If rid 3 was forgotten after begin_install(3), its entry is missing here and the new worker is
  // stopped at once.
  if (!pending_.contains(installing_rid_)) install_stop_.request_stop();
}

void UpdaterState::end_install() {
  std::lock_guard lock(mutex_);
  installing_ = false;
  install_stop_ = std::stop_source(std::nostopstate);
}

bool run_worker(UpdaterState& state, const Reply& reply,
                std::function<TextResult<nlohmann::ordered_json>(std::stop_token)> work,
                const std::function<void(std::stop_source)>& started) {
  auto guarded = [reply, work = std::move(work)](std::stop_token stop) {
    // Stays the answer when the work throws something that is no std::exception, because the last
    // handler leaves it as it is.
    TextResult<nlohmann::ordered_json> result = text_error("the updater failed");
    try {
      result = work(stop);
    } catch (const std::bad_alloc&) {
      result = text_error("the updater ran out of memory");
    } catch (const std::exception& error) {
      result = tl::unexpected("the updater failed: " + std::string(error.what()));
    } catch (...) {
    }
    try {
      reply(std::move(result));
    } catch (...) {
      // The page's promise stays open; the program goes on.
    }
  };
  try {
    auto stop = state.workers().start(std::move(guarded));
    if (started) started(std::move(stop));
    return true;
  } catch (const std::exception& error) {
    reply(tl::unexpected("the updater cannot start its work: " + std::string(error.what())));
    return false;
  }
}

bool self_update_disabled() {
  const auto policy = current_managed_policy();
  return policy && policy->disable_self_update == true;
}

}  // namespace qelmar::desktop::updater
