#include "tests/support/scoped_env.hpp"

#include <stdlib.h>

#include <utility>

namespace qelmar::test {

// Tests change the environment in their set-up and tear-down, while no thread of theirs runs.
// NOLINTBEGIN(concurrency-mt-unsafe)

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = getenv(name_.c_str())) previous_ = old;
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

void set_env(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) { unsetenv(name.c_str()); }

// NOLINTEND(concurrency-mt-unsafe)

}  // namespace qelmar::test
