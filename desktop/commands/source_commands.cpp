// Commands catalog_sources, add_catalog_source and remove_catalog_source: the studio catalogs
// in effect and the user's edits of them. Each answers the list as it stands afterwards.

#include "core/trust/minisign.hpp"
#include "desktop/catalog/studio_catalogs.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {
namespace {

// [{name, url, key, key_id, managed}], ordered by name; key_id as minisign prints it.
TextResult<nlohmann::ordered_json> source_list(const CommandContext& context) {
  // The common answer of all three commands. Nothing is sorted here: the order by name has to come
  // from effective_catalog_sources.
  auto sources = effective_catalog_sources(context.app_data_dir());
  QELMAR_CHECK(sources);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& source : *sources) {
    // Parsed only to show the key's id. A key that does not parse gives key_id null, and the
    // source stays in the list with its key text unchanged.
    auto key = parse_minisign_public_key(source.key);
    out.push_back({{"name", source.name},
                   {"url", source.url},
                   {"key", source.key},
                   {"key_id", key ? nlohmann::ordered_json(key->key_id_hex()) : nullptr},
                   {"managed", source.managed}});
  }
  return out;
}

}  // namespace

// These commands work from the app data directory and take no vendor server, so their handlers
// capture nothing.
void register_source_commands(Dispatcher& dispatcher) {
  dispatcher.add({
      .name = "catalog_sources",
      .args = {},
      .handler = [](const nlohmann::json&,
                    const CommandContext& context) { return source_list(context); },
  });

  dispatcher.add({
      .name = "add_catalog_source",
      .args = {{.name = "name", .type = ArgType::String, .required = true},
               {.name = "url", .type = ArgType::String, .required = true},
               {.name = "key", .type = ArgType::String, .required = true}},
      .only_declared_args = true,
      .handler = [](const nlohmann::json& args,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        // StudioSource is filled by position: name, url, key. All three are strings, so a swapped
        // pair would still compile and put the values in the wrong fields.
        auto added = add_catalog_source(
            context.app_data_dir(),
            StudioSource{args.at("name").get<std::string>(), args.at("url").get<std::string>(),
                         args.at("key").get<std::string>()});
        // A source that is refused ends the command with the error, and no list is answered.
        QELMAR_CHECK(added);
        return source_list(context);
      },
  });

  dispatcher.add({
      .name = "remove_catalog_source",
      .args = {{.name = "name", .type = ArgType::String, .required = true}},
      .only_declared_args = true,
      .handler = [](const nlohmann::json& args,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        // The name alone picks the source to remove; its url and key are not asked for.
        auto removed =
            remove_catalog_source(context.app_data_dir(), args.at("name").get<std::string>());
        QELMAR_CHECK(removed);
        return source_list(context);
      },
  });
}

}  // namespace qelmar::desktop
