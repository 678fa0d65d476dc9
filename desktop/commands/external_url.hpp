#pragma once
// Opening an HTTPS address in the user's default browser (the `open_external_url` command).

#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "desktop/text_result.hpp"

namespace qelmar::desktop {

inline constexpr std::string_view external_url_refused = "只允许打开 HTTPS 外部链接";
inline constexpr std::string_view external_url_start_failed = "无法打开外部链接：";

// True when `url` starts with exactly the bytes "https://" and is valid UTF-8 without any
// Unicode white space or control character.
bool is_openable_external_url(std::string_view url);

// The system opener: "open" on macOS, "xdg-open" elsewhere.
std::string_view external_url_opener();

// Starts the opener with `url` as its only argument, found on PATH, without a shell and without
// waiting for it (it runs detached; see core/system/detached_start.hpp). Fails with the system's
// error text.
TextResult<void> start_external_opener(const std::string& url);

// The whole command: the check, then the opener; answers the texts of the command table.
TextResult<void> open_external_url(std::string_view url);

}  // namespace qelmar::desktop
