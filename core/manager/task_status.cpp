/*
 * Picks a status's display text: the host label with the name filled in, else the plain label,
 * else, for an unknown status, the status itself.
 */
#include "core/manager/task_status.hpp"

namespace qelmar::task_status {

std::string label(std::string_view status, std::string_view host) {
  const Row* row = find(status);
  if (row == nullptr) return std::string(status);
  if (host.empty() || row->host_label.empty()) return std::string(row->label);
  std::string text(row->host_label);
  if (auto at = text.find(kHostPlaceholder); at != std::string::npos) {
    text.replace(at, kHostPlaceholder.size(), host);
  }
  return text;
}

}  // namespace qelmar::task_status
