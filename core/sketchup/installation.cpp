/*
 * Writes an installation as JSON; ordered_json keeps insertion order, so the sequence of
 * assignments fixes the order of the keys.
 */
#include "core/sketchup/installation.hpp"

namespace qelmar {

void to_json(nlohmann::ordered_json& json, const SketchUpInstallation& installation) {
  json = nlohmann::ordered_json::object();
  json["year"] = installation.year;
  json["path"] = installation.path.string();
  json["executable"] = installation.executable.string();
  json["plugins_path"] = installation.plugins_path.string();
}

}  // namespace qelmar
