#pragma once
// Putting a complete new bundle in place of the installed one so that the bundle's path names a
// whole app at every moment: one exchange of the two names where the volume offers it; elsewhere
// two renames under a recorded intent that the next start finishes or undoes.

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/error/error.hpp"

namespace qelmar::desktop::updater {

struct SwapSteps {
  // Called after each step of a replacement without an exchange ("intent-recorded",
  // "old-aside", "new-in-place"); lets tests stop there.
  std::function<void(std::string_view step)> after_step;
  // The exchange of two names; exchange_paths when empty.
  std::function<Result<void>(const std::filesystem::path&, const std::filesystem::path&)> exchange =
      {};
};

// Writes every file and folder of `tree` through to the disk (on Linux by writing out its whole
// volume at once).
Result<void> flush_tree(const std::filesystem::path& tree);

// `swap` is the complete and flushed new bundle, named ".varnel-update-swap-<stamp>" beside
// `bundle`. Puts it at `bundle`'s path and answers the path that then holds the former app:
// `swap` itself after an exchange. Where the volume cannot exchange two names, records the intent
// (".varnel-update-intent-<stamp>" holding the bundle's name, flushed), renames the former app to
// ".varnel-update-old-<stamp>" and the new one into place, then drops the intent and answers the
// "-old-" path. On failure `bundle` holds the former app (or, should even putting it back fail,
// the intent stays for finish_interrupted_swap).
Result<std::filesystem::path> swap_bundle(const std::filesystem::path& swap,
                                          const std::filesystem::path& bundle,
                                          const SwapSteps& steps = {});

// For a replacement of update `stamp` in `folder` that was cut short between its renames (its
// intent is there and nothing is at the bundle's path): puts the new app from "-swap-<stamp>" in
// place (it was complete before the intent was recorded), or else the former app back from
// "-old-<stamp>", and drops the intent. True when no intent is left; false when the bundle's path
// could not be filled, and then everything stays as it is for the next try.
bool finish_interrupted_swap(const std::filesystem::path& folder, std::string_view stamp);

}  // namespace qelmar::desktop::updater
