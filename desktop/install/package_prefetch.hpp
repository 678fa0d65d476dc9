#pragma once
// Fetching the packages of several items at once before they are installed one after another:
// up to `parallel` downloads run together, each on a worker thread with its own downloader, into
// the very file an install task of the item downloads to. The install then finds the package
// whole and only verifies it (no request).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/catalog.hpp"
#include "desktop/shell_context.hpp"

namespace qelmar::desktop {

inline constexpr unsigned kDefaultParallelDownloads = 4;
inline constexpr unsigned kMaxParallelDownloads = 16;

struct PrefetchOutcome {
  std::string item_id;
  std::uint64_t bytes = 0;           // the package's size when it is in place
  std::optional<std::string> error;  // why it is not (the install task then tries again)
};

// Blocking; one outcome per item, in the order given. Items an install task would refuse
// (external delivery, unresolved release, a demo placeholder address) and items whose task runs
// elsewhere are left out with an error; their install reports the refusal itself.
std::vector<PrefetchOutcome> prefetch_packages(const ShellContext& context,
                                               const std::vector<CatalogItem>& items,
                                               unsigned parallel);

}  // namespace qelmar::desktop
