#pragma once
// Starting a program that outlives this one (a browser, the relaunched application).

#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar {

// Starts `program` (looked up on PATH, no shell) with `arguments` in a session of its own, with
// standard input and output on /dev/null, and does not wait for it: it is started from a short-
// lived middle process, so it belongs to init, which reaps it, and it outlives this process.
// Fails only when the program cannot be started, with Io and the system's error.
Result<void> start_detached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace qelmar
