#pragma once
// Test fixture for host discovery: a temporary folder holding fake application bundles under
// "Applications", and a temporary home folder that HOME points to for the length of one test.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar::test {

class HostFixture : public ::testing::Test {
 protected:
  HostFixture() {
    std::filesystem::create_directories(apps_);
    std::filesystem::create_directories(home_);
  }

  // Makes `bundle` with Contents/MacOS/<program> (no program file when `program` is empty).
  static std::filesystem::path make_bundle(const std::filesystem::path& bundle,
                                           const std::string& program) {
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    if (!program.empty()) std::ofstream(bundle / "Contents" / "MacOS" / program) << "#!/bin/sh\n";
    return bundle;
  }

  TempDir temp_;
  const std::filesystem::path root_ = temp_.path();
  const std::filesystem::path apps_ = root_ / "Applications";
  const std::filesystem::path home_ = root_ / "home";
  ScopedHome home_env_{home_.string()};  // restored before the folder goes
};

}  // namespace qelmar::test
