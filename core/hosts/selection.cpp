/*
 * Words the error for a failed selection; the floor year comes from the host table, so the text
 * follows changes made there.
 */
#include "core/hosts/selection.hpp"

namespace qelmar::hosts {

CoreError none_compatible(PluginHost host, std::optional<std::uint16_t> requested) {
  const HostFacts& facts = host_facts(host);
  std::string detail = "no ";
  detail += facts.name;
  detail += " installation compatible with ";
  detail += requested ? std::to_string(*requested) : std::to_string(facts.floor_year) + "+";
  return CoreError::not_found(std::move(detail));
}

}  // namespace qelmar::hosts
