#pragma once
// Sets an environment variable (HOME, PATH) for one scope and restores it afterwards.
// The environment is process-wide: use it only in tests that do not run threads reading it.

#include <optional>
#include <string>

namespace qelmar::test {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Changes a variable inside the scope of a ScopedEnv for it, which restores it afterwards.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// ScopedEnv for HOME.
class ScopedHome : public ScopedEnv {
 public:
  explicit ScopedHome(const std::string& home) : ScopedEnv("HOME", home) {}
};

}  // namespace qelmar::test
