#pragma once
// The self-update's texts in the shell: the core's update errors as the page and the command
// line read them, and the administrator's refusal.

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace qelmar::desktop::updater {

// The managed policy's DisableSelfUpdate: every update operation answers this.
inline constexpr std::string_view self_update_disabled_text = "自动更新已由管理员停用";

// An error of core/update as the user reads it: the updater's English text, which core/update
// keeps as the detail of every error it makes (the wrapped facility's own text for the others),
// without the kind's prefix. The page reduces these texts to its own.
inline std::string update_error_text(const CoreError& error) { return error.detail(); }

}  // namespace qelmar::desktop::updater
