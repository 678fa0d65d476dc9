/*
 * Converts the catalog's enumerations to their JSON strings and back. Three of them use constant
 * tables searched from either side, so one row serves both directions. Hosts are searched in the
 * host table instead, so a host added at run time converts as well.
 */
#include "core/model/enums.hpp"

#include <array>
#include <utility>

#include "core/model/host_table.hpp"

namespace qelmar {
namespace {

template <class E, std::size_t N>
std::optional<E> find_value(const std::array<std::pair<E, std::string_view>, N>& table,
                            std::string_view text) noexcept {
  for (const auto& [value, name] : table) {
    if (name == text) return value;
  }
  return std::nullopt;
}

// A value without a row gives an empty view, not an error. A new enumerator therefore needs its
// row below, or it would be written as an empty string that cannot be parsed back.
template <class E, std::size_t N>
std::string_view find_name(const std::array<std::pair<E, std::string_view>, N>& table,
                           E value) noexcept {
  for (const auto& [v, name] : table) {
    if (v == value) return name;
  }
  return {};
}

// The row count is part of the type and must match the rows. A count of 3 with two rows would add
// a blank row, and empty text would then parse as Plugin.
constexpr std::array<std::pair<PackageKind, std::string_view>, 2> kKinds{{
    {PackageKind::Plugin, "plugin"},
    {PackageKind::Asset, "asset"},
}};
constexpr std::array<std::pair<PackageFormat, std::string_view>, 3> kFormats{{
    {PackageFormat::ZipDirectory, "zip_directory"},
    {PackageFormat::ZipAsset, "zip_asset"},
    {PackageFormat::RbzPlugin, "rbz_plugin"},
}};
constexpr std::array<std::pair<DeliveryMode, std::string_view>, 2> kModes{{
    {DeliveryMode::Direct, "direct"},
    {DeliveryMode::External, "external"},
}};

}  // namespace

std::string_view to_string(PackageKind value) noexcept { return find_name(kKinds, value); }
std::string_view to_string(PackageFormat value) noexcept { return find_name(kFormats, value); }
std::string_view to_string(DeliveryMode value) noexcept { return find_name(kModes, value); }
std::string_view to_string(PluginHost value) noexcept {
  for (const HostFacts& host : host_table()) {
    if (host.host == value) return host.id;
  }
  return {};
}

std::optional<PackageKind> parse_package_kind(std::string_view text) noexcept {
  return find_value(kKinds, text);
}
std::optional<PackageFormat> parse_package_format(std::string_view text) noexcept {
  return find_value(kFormats, text);
}
std::optional<DeliveryMode> parse_delivery_mode(std::string_view text) noexcept {
  return find_value(kModes, text);
}
std::optional<PluginHost> parse_plugin_host(std::string_view text) noexcept {
  for (const HostFacts& host : host_table()) {
    if (host.id == text) return host.host;
  }
  return std::nullopt;
}

}  // namespace qelmar
