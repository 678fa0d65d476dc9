#pragma once
// The fixture of tests that keep a state database in a file: a fresh folder with the file's
// path, and the file opened as the program opens it. A second open stands for a restart.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "core/state/state_store.hpp"
#include "core/state/tests/temp_dir.hpp"

namespace qelmar::testing {

class StateFileTest : public ::testing::Test {
 protected:
  // A new connection to the file; a file that cannot be opened ends the test with the reason.
  StateStore open_store() const {
    auto store = StateStore::open(file_);
    if (!store) throw std::runtime_error(store.error().to_string());
    return std::move(*store);
  }

 private:
  TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "state.sqlite";
};

}  // namespace qelmar::testing
