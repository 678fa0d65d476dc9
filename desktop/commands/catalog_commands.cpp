// Commands bootstrap, load_catalog and detect_<host id> for every host (detect_photoshop,
// detect_sketchup, detect_3dsmax).

#include "core/model/catalog_json.hpp"
#include "desktop/catalog/assembly.hpp"
#include "desktop/catalog/detection.hpp"
#include "desktop/commands/shell_commands.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {
namespace {

// Keeps "not given" apart from "given but empty": a missing or null key answers nothing, while []
// answers an empty list. detect_host receives that difference unchanged.
std::optional<std::vector<std::string>> search_roots(const nlohmann::json& args) {
  auto it = args.find("searchRoots");
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<std::vector<std::string>>();
}

// A failed search passes its error on. A search that found nothing is a success and answers [],
// not null.
TextResult<nlohmann::ordered_json> list_result(
    const TextResult<std::vector<HostInstallation>>& found) {
  QELMAR_CHECK(found);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& installation : *found) out.push_back(installation.json);
  return out;
}

// Shared by the detect commands. Being optional, the key may also arrive as null, which
// search_roots handles.
const ArgSpec kSearchRoots{.name = "searchRoots", .type = ArgType::StringList, .required = false};

}  // namespace

void register_catalog_commands(Dispatcher& dispatcher, const VendorServer& vendor) {
  // The handlers stay in the dispatcher after this function returns, so they capture `vendor` by
  // value; a captured reference could outlive the caller's object.
  dispatcher.add({
      .name = "bootstrap",
      .args = {{.name = "forceRefresh", .type = ArgType::Boolean, .required = true}},
      .handler = [vendor](const nlohmann::json& args,
                          const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        // The data folder is asked for on each call, not at registration, because it comes from
        // the context of the call.
        ShellContext shell{.app_data_dir = context.app_data_dir(), .vendor = vendor};
        auto payload = bootstrap(shell, args.at("forceRefresh").get<bool>());
        QELMAR_CHECK(payload);
        return to_json(*payload);
      },
  });

  dispatcher.add({
      .name = "load_catalog",
      .args = {{.name = "source", .type = ArgType::String, .required = false}},
      .handler = [vendor](const nlohmann::json& args,
                          const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        std::optional<std::string> source;
        // The dispatcher lets null through for an optional key, and get<std::string> would throw
        // on it, so null is treated like a missing key.
        if (auto it = args.find("source"); it != args.end() && !it->is_null()) {
          source = it->get<std::string>();
        }
        const ShellContext shell{.app_data_dir = context.app_data_dir(), .vendor = vendor};
        auto catalog = load_catalog(shell, source);
        QELMAR_CHECK(catalog);
        return to_json(*catalog);
      },
  });

  // A host that does not run here answers an empty list whatever the roots.
  for (const HostSearch& search : host_searches()) {
    // A copy for the handler to capture, so that it does not depend on the loop's `search`.
    const PluginHost host = search.host;
    dispatcher.add({
        .name = "detect_" + std::string(to_string(host)),
        .args = {kSearchRoots},
        .handler = [host](const nlohmann::json& args,
                          const CommandContext&) -> TextResult<nlohmann::ordered_json> {
          return list_result(detect_host(host, search_roots(args)));
        },
    });
  }
}

}  // namespace qelmar::desktop
