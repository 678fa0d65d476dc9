#pragma once
// A hook between the steps of an install, so that tests can interrupt an install at a chosen
// point (for example by killing the process) and check what it leaves behind. Nothing is called
// unless a test sets it.

#include <string_view>

namespace qelmar {

using InstallStepHook = void (*)(std::string_view step);

// Sets (or with nullptr clears) the hook for the whole process.
void set_install_step_hook(InstallStepHook hook) noexcept;

// Called by the installers after each step that changes the file system.
void install_step_reached(std::string_view step);

}  // namespace qelmar
