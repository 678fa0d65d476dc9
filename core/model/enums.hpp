#pragma once
// The four enumerations of the catalog and their JSON strings.

#include <optional>
#include <string_view>

namespace qelmar {

// Declaration order is the order of the JSON values below.
enum class PackageKind { Plugin, Asset };                        // "plugin", "asset"
enum class PackageFormat { ZipDirectory, ZipAsset, RbzPlugin };  // "zip_directory", ...
enum class DeliveryMode { Direct, External };                    // "direct", "external"
enum class PluginHost { Photoshop, SketchUp, ThreeDsMax };       // "photoshop", ..., "3dsmax"
// PluginHost names the built-in hosts; its strings, and any host a build adds after them, come
// from the host table (core/model/host_table.hpp).

// The JSON string of a value ("plugin", "zip_asset", "external", "3dsmax").
std::string_view to_string(PackageKind value) noexcept;
std::string_view to_string(PackageFormat value) noexcept;
std::string_view to_string(DeliveryMode value) noexcept;
std::string_view to_string(PluginHost value) noexcept;

// The value named by a JSON string; exact, case-sensitive match; nothing for any other text.
std::optional<PackageKind> parse_package_kind(std::string_view text) noexcept;
std::optional<PackageFormat> parse_package_format(std::string_view text) noexcept;
std::optional<DeliveryMode> parse_delivery_mode(std::string_view text) noexcept;
std::optional<PluginHost> parse_plugin_host(std::string_view text) noexcept;

}  // namespace qelmar
