#pragma once
// Opening the window from the command line. The window's code (the web view and its toolkit)
// lives in a program of its own beside `qelmar`, so that the headless verbs never load it;
// `qelmar` without a verb replaces itself with that program (same process, same arguments).

#include <string_view>

namespace qelmar::desktop {

// The window program's file name, in the folder of the running executable.
inline constexpr std::string_view kWindowProgram = "qelmar-window";

// Replaces the process with the window program (with "--automation" and "--startup-trace" when
// asked). Returns only on failure: then it prints "error while running Qelmar管理器: " and the
// reason and answers 1.
int exec_window(bool automation, bool startup_trace = false);

}  // namespace qelmar::desktop
