#pragma once
// The command line's test driver (cli_driver.cpp) in a child process: its first four arguments
// name the vendor server, that server's CA, the update key and the bundle an update replaces.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/https_test_server.hpp"

namespace qelmar::desktop::test {

struct DriverSetup {
  std::string vendor;  // HOST:PORT
  std::filesystem::path ca_file;
  std::string update_key = "unused";
  std::filesystem::path bundle;
};

// The setup for a loopback vendor server.
inline DriverSetup driver_setup(const qelmar::test::HttpsTestServer& server,
                                const std::filesystem::path& bundle,
                                std::string update_key = "unused") {
  return {.vendor = "127.0.0.1:" + std::to_string(server.port()),
          .ca_file = server.ca_file(),
          .update_key = std::move(update_key),
          .bundle = bundle};
}

// The driver's command line for the verb words `args`.
inline std::vector<std::string> driver_argv(const DriverSetup& setup,
                                            const std::vector<std::string>& args) {
  std::vector<std::string> argv{QELMAR_CLI_DRIVER, setup.vendor, setup.ca_file.string(),
                                setup.update_key, setup.bundle.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The lines of standard output that are JSON values.
inline std::vector<nlohmann::json> json_lines(const qelmar::test::ChildRun& run) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_discarded()) lines.push_back(std::move(value));
  }
  return lines;
}

}  // namespace qelmar::desktop::test
