#pragma once
// Replacing existing content with new content while keeping the former content under a backup
// name.

#include <filesystem>
#include <system_error>
#include <tl/expected.hpp>

namespace qelmar {

struct ReplaceFailure {
  enum class Step { Backup, Activation };
  Step step;
  std::error_code code;
};

// Moves `content` to `target` and the former content of `target` to `backup` (a free name in the
// same folder). The content is first parked under the backup name and then exchanged with the
// target in one atomic step, so `target` always names either the complete former or the complete
// new content, even if the process dies in between. Where the file system cannot exchange, the
// former content is renamed to the backup name and the new content renamed into place.
// On failure `target` holds its former content again and `content` is where it was; if it could
// not be moved back, it is deleted when it is only a copy (`content_is_copy`), otherwise left
// under the backup name.
tl::expected<void, ReplaceFailure> replace_keeping_backup(const std::filesystem::path& content,
                                                          const std::filesystem::path& target,
                                                          const std::filesystem::path& backup,
                                                          bool content_is_copy);

}  // namespace qelmar
