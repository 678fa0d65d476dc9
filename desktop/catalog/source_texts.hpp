#pragma once
// The sentences of studio catalog sources: what the source list's edits refuse, the label's
// pieces and why an item of a source was left out. Source names are ASCII and inserted as given.

#include <string>
#include <string_view>

namespace qelmar::desktop::texts {

// The name under which the vendor's own catalogs (built-in and online) appear beside studios.
inline constexpr std::string_view kVendorSourceName = "官方目录";

// Refusals of `sources add` / add_catalog_source; each is followed by the value given.
inline constexpr std::string_view kSourceNameInvalid =
    "目录来源名称只能由字母、数字、“-”和“_”组成（最多 64 个字符，不以“-”开头）：";
inline constexpr std::string_view kSourceUrlNotHttps = "目录来源地址必须以 https:// 开头：";
inline constexpr std::string_view kSourceKeyInvalid = "目录来源的公钥不是有效的 minisign 公钥：";
inline constexpr std::string_view kSourceKeyMissing = "目录来源必须提供签名公钥（--key）";
inline constexpr std::string_view kSourceNameTaken = "目录来源已存在：";
inline constexpr std::string_view kSourceUrlTaken = "已有目录来源使用此地址：";
// remove_catalog_source of a name that is not listed.
inline constexpr std::string_view kSourceUnknown = "没有这个目录来源：";
// The administrator's policy fixes the sources: the user may not add one, nor remove one it sets.
inline constexpr std::string_view kSourcesManaged = "目录来源由管理员管理，不能添加";
inline constexpr std::string_view kSourceManaged = "目录来源由管理员管理，不能移除：";
// The source list cannot be read or changed; followed by the core's text.
inline constexpr std::string_view kSourceStoreFailed = "无法读取或修改目录来源：";

// The label's piece of one studio catalog.
inline std::string source_synced(std::string_view name) {
  return "目录来源 " + std::string(name) + " 已同步";
}
inline std::string source_unavailable(std::string_view name) {
  return "目录来源 " + std::string(name) + " 暂不可用";
}
// A refused signature of a studio catalog: the source's name, then the reason's text.
inline std::string source_failure(std::string_view name, std::string_view reason) {
  return std::string(name) + "：" + std::string(reason);
}
// An item of `source` whose id another source holds already (in the catalog or installed).
inline std::string source_item_collides(std::string_view source, std::string_view id,
                                        std::string_view other) {
  return "目录来源 " + std::string(source) + " 的条目 '" + std::string(id) + "' 与 " +
         std::string(other) + " 的条目同名，已拒绝";
}
// start_install of an item whose id is installed from another source.
inline std::string item_owned_by_source(std::string_view id, std::string_view owner,
                                        std::string_view source) {
  return "条目 '" + std::string(id) + "' 已由 " + std::string(owner) + " 安装，不能由 " +
         std::string(source) + " 的同名条目替换";
}

}  // namespace qelmar::desktop::texts
