#include "core/http/kept_handles.hpp"

#include <map>
#include <utility>

namespace qelmar::http_detail {

struct KeptHandle {
  CurlEasy handle;
  bool lent = false;
};

namespace {

// Closed with their connections when the thread ends.
std::map<std::string, KeptHandle>& kept_by_trust() {
  thread_local std::map<std::string, KeptHandle> handles;
  return handles;
}

}  // namespace

LentHandle::LentHandle(LentHandle&& other) noexcept
    : kept_(std::exchange(other.kept_, nullptr)), own_(std::move(other.own_)) {}

LentHandle::~LentHandle() {
  if (kept_ != nullptr) kept_->lent = false;
}

CURL* LentHandle::get() const noexcept {
  return kept_ != nullptr ? kept_->handle.get() : own_.get();
}

Result<LentHandle> lend_handle(const std::string& trust) {
  // Map nodes stay where they are while others are added: the pointer lent out stays valid.
  KeptHandle& kept = kept_by_trust()[trust];
  if (kept.lent) {
    auto own = make_easy();
    QELMAR_CHECK(own);
    return LentHandle(std::move(*own));
  }
  if (kept.handle) {
    // The options of the last request go; its connections, TLS sessions and resolved names stay.
    curl_easy_reset(kept.handle.get());
  } else {
    auto made = make_easy();
    QELMAR_CHECK(made);
    kept.handle = std::move(*made);
  }
  kept.lent = true;
  return LentHandle(&kept);
}

void close_kept_handles() noexcept {
  auto& handles = kept_by_trust();
  std::erase_if(handles, [](const auto& entry) { return !entry.second.lent; });
}

}  // namespace qelmar::http_detail
