#pragma once
// This build's self-update settings, fixed at build time.

#include "core/update/update_settings.hpp"

namespace qelmar::desktop::updater {

// "https://" + vendor host + "/download/varnel/updates/latest.json", the configured public key,
// the application's version.
UpdateSettings default_update_settings();

}  // namespace qelmar::desktop::updater
