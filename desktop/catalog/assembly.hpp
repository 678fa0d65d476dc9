#pragma once
// Catalog assembly for the page: the demo catalog, resolved releases and the three remote
// catalogs merged into one, with the source label that says which sources were reached.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/model/catalog.hpp"
#include "desktop/shell_context.hpp"
#include "desktop/text_result.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {

struct SourceOutcomes {
  bool releases = false;         // at least one release manifest was read
  bool sketchup = false;         // SketchUp plugin catalog loaded and merged
  bool three_ds_max = false;     // 3ds Max plugin catalog loaded and merged
  bool materials = false;        // materials catalog loaded and merged
  bool signed_catalogs = false;  // the build trusts catalog keys
  // Each studio catalog by name, and whether it was loaded and merged.
  std::vector<std::pair<std::string, bool>> studios;
  std::vector<std::string> trust_failures;  // why signed documents were refused, distinct
};

// "内置插件目录 · Qelmar版本源已同步" or "内置演示目录 · Qelmar版本源暂不可用", then one piece per
// plugin catalog reached, then the materials piece (reached or not), one piece per studio
// catalog ("目录来源 <name> 已同步" or "… 暂不可用"), then " · 目录未签名" when
// the build trusts no catalog key, or else one piece per reason a signed document was refused.
std::string source_label(const SourceOutcomes& outcomes);

// The demo catalog with its releases resolved and the remote catalogs merged in (failures of
// remote sources only change the label), the installations of every host, and the label. Fails when
// the demo catalog is unusable or a host discovery fails.
TextResult<BootstrapPayload> bootstrap(const ShellContext& context, bool force_refresh);

// One catalog from one source: none -> the demo catalog; "https://..." -> fetched (20 s);
// anything else -> a file path. Releases are resolved afterwards; no cache, no merging.
// Signatures are checked where a key applies: the address of one of the vendor's catalogs (when
// the build trusts catalog keys) under its role, a studio source's address under its own key and
// role, and every release manifest as bootstrap checks it. A refusal answers its reason
// ("目录签名无效", ...). Another address and a local file are read unsigned: no key and no role
// belong to them (a file is already on this machine, in the user's hands).
TextResult<Catalog> load_catalog(const ShellContext& context,
                                 const std::optional<std::string>& source);

}  // namespace qelmar::desktop
