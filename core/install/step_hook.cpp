/*
 * Holds the hook in an atomic pointer; each call loads it once, so the pointer tested is the one
 * called.
 */
#include "core/install/step_hook.hpp"

#include <atomic>

namespace qelmar {

namespace {
std::atomic<InstallStepHook> g_hook{nullptr};
}

void set_install_step_hook(InstallStepHook hook) noexcept { g_hook.store(hook); }

void install_step_reached(std::string_view step) {
  if (const InstallStepHook hook = g_hook.load()) hook(step);
}

}  // namespace qelmar
