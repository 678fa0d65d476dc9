#include "desktop/updater/relaunch.hpp"

#include <spawn.h>
#include <sys/types.h>

#include <cstring>
#include <memory>

extern char** environ;

namespace qelmar::desktop::updater {
namespace {

struct SpawnAttributes {
  posix_spawnattr_t value;
  bool ready = false;
  SpawnAttributes() { ready = posix_spawnattr_init(&value) == 0; }
  ~SpawnAttributes() {
    if (ready) posix_spawnattr_destroy(&value);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

}  // namespace

std::vector<std::string> relaunch_command(const std::filesystem::path& bundle) {
#if defined(__APPLE__)
  return {"/usr/bin/open", "-n", bundle.string()};
#else
  return {bundle.string()};
#endif
}

UpdateResult<void> start_detached(const std::vector<std::string>& command) {
  if (command.empty()) return update_error("nothing to start");
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  SpawnAttributes attributes;
  if (!attributes.ready) return update_error("cannot prepare the new process");
  // A session of its own, so that the new instance outlives this one and its terminal.
  if (int error = posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSID); error != 0) {
    return update_error(std::strerror(error));
  }
  pid_t child = 0;
  if (int error = posix_spawn(&child, argv[0], nullptr, &attributes.value, argv.data(), environ);
      error != 0) {
    return update_error("cannot start " + command.front() + ": " + std::strerror(error));
  }
  return {};
}

}  // namespace qelmar::desktop::updater
