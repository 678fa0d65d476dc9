#pragma once
// Fetching the packages of several items at once before they are installed one after another:
// up to `parallel` downloads run together, each on a worker thread with its own downloader, into
// the very file an install task of the item downloads to. The install then finds the package
// whole and only verifies it (no request).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/catalog.hpp"
#include "desktop/shell_context.hpp"

namespace qelmar::desktop {

inline constexpr unsigned kDefaultParallelDownloads = 4;
inline constexpr unsigned kMaxParallelDownloads = 16;
// The event download_packages sends for each package as it lands (payload: one outcome).
inline constexpr std::string_view kPackageLandedEvent = "package-downloaded";

struct PrefetchOutcome {
  std::string item_id;
  std::uint64_t bytes = 0;           // the package's size when it is in place
  std::optional<std::string> error;  // why it is not (the install task then tries again)
};

// Told of each item as soon as its package has landed or its fetch gave up, on the thread that
// fetched it, after the item's task lock is free again (so its install can start at once).
using PrefetchLanded = std::function<void(const PrefetchOutcome&)>;

// Blocking; one outcome per item, in the order given; the items are fetched in that order too.
// Items an install task would refuse (external delivery, unresolved release, a demo placeholder
// address) and items whose task runs elsewhere are left out with an error; their install reports
// the refusal itself.
std::vector<PrefetchOutcome> prefetch_packages(const ShellContext& context,
                                               const std::vector<CatalogItem>& items,
                                               unsigned parallel,
                                               const PrefetchLanded& landed = {});

}  // namespace qelmar::desktop
