// The command line as `qelmar` runs it, for tests: the vendor server, its CA, the update key and
// the bundle that an update replaces come from the first four arguments instead of the build;
// the trusted catalog keys from QELMAR_CLI_DRIVER_CATALOG_KEYS (a ";" list; unset: none).
//
//   qelmar_cli_driver HOST:PORT CA_FILE UPDATE_PUBKEY BUNDLE [qelmar arguments...]

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "desktop/cli.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/config.hpp"
#include "desktop/framework_plugins.hpp"

int main(int argc, char** argv) {
  using namespace qelmar::desktop;
  if (argc < 5) {
    std::cerr << "usage: qelmar_cli_driver HOST:PORT CA_FILE UPDATE_PUBKEY BUNDLE ARGS..." << '\n';
    return 2;
  }
  const char* catalog_keys = std::getenv("QELMAR_CLI_DRIVER_CATALOG_KEYS");
  const VendorServer vendor{.host = argv[1],
                            .extra_ca_file = argv[2],
                            .demo_domain = "demo.qelmar.invalid",
                            .catalog_keys = split_key_list(catalog_keys ? catalog_keys : "")};
  FrameworkPluginOptions plugins;
  auto& settings = plugins.update_settings;
  settings.endpoints = {vendor.url("/download/varnel/updates/latest.json")};
  settings.public_key = argv[3];
  settings.extra_ca_file = vendor.extra_ca_file;
  plugins.bundle = argv[4];
  const Dispatcher commands = make_command_dispatcher(vendor);
  std::vector<std::string_view> args(argv + 5, argv + argc);
  auto outcome =
      run_cli(process_cli_environment(
                  commands, [&](Bridge& bridge) { register_framework_plugins(bridge, plugins); }),
              args, std::cout, std::cerr);
  std::cout.flush();
  std::fflush(nullptr);
  return outcome.exit_code;
}
