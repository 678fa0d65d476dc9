#pragma once
// Replacing the installed bundle with administrator rights, for a bundle whose folder the user
// cannot write: a short list of steps run with those rights, one of them this program's own
// exchange helper, so that the bundle's path names a whole app between any two steps.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qelmar::desktop::updater {

inline constexpr std::string_view exchange_bundle_flag = "--exchange-bundle";

// Each step a program and its arguments: move `new_bundle` to `swap` (beside `bundle`, named
// ".varnel-update-swap-<stamp>"; a copy when it comes from another volume, the installed app
// untouched), `program` exchange_bundle_flag `swap` `bundle` (the helper below), and remove
// `swap` and ".varnel-update-old-<stamp>", one of which then holds the former app.
std::vector<std::vector<std::string>> administrator_steps(const std::filesystem::path& new_bundle,
                                                          const std::filesystem::path& bundle,
                                                          const std::filesystem::path& swap,
                                                          const std::filesystem::path& program);

// The steps as one shell command: quoted words, the steps joined by "&&".
std::string shell_command(const std::vector<std::vector<std::string>>& steps);

// macOS: asks for administrator rights through the system's authorization prompt
// (/usr/bin/osascript, started without a shell) and runs administrator_steps with the running
// program as the helper. True on success. Other systems have no such prompt: false.
bool replace_as_administrator(const std::filesystem::path& new_bundle,
                              const std::filesystem::path& bundle,
                              const std::filesystem::path& swap);

// The exchange helper, run first by every program of the bundle: for the arguments (after the
// program's name) exchange_bundle_flag <swap> <bundle> it writes the new bundle at <swap> through
// to the disk and puts it in place of <bundle> (swap_bundle), and answers the exit status (0 on
// success; 1 with the reason on `err`). It refuses anything but a work name
// ".varnel-update-swap-<stamp>" and a bundle "<name>.app" in one folder. Nothing for any other
// arguments.
std::optional<int> run_exchange_helper(const std::vector<std::string_view>& args,
                                       std::ostream& err);

}  // namespace qelmar::desktop::updater
