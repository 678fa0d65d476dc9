#pragma once
// Test fixture for host discovery: a temporary folder holding fake application bundles and a
// temporary home folder that HOME points to for the length of one test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace qelmar::testing {

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qelmar-host-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    apps_ = root_ / "Applications";
    home_ = root_ / "home";
    std::filesystem::create_directories(apps_);
    std::filesystem::create_directories(home_);
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    setenv("HOME", home_.c_str(), 1);
  }

  void TearDown() override {
    if (saved_home_) {
      setenv("HOME", saved_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Makes `bundle` with Contents/MacOS/<program> (no program file when `program` is empty).
  static std::filesystem::path make_bundle(const std::filesystem::path& bundle,
                                           const std::string& program) {
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    if (!program.empty()) std::ofstream(bundle / "Contents" / "MacOS" / program) << "#!/bin/sh\n";
    return bundle;
  }

  std::filesystem::path root_;
  std::filesystem::path apps_;
  std::filesystem::path home_;
  std::optional<std::string> saved_home_;
};

}  // namespace qelmar::testing
