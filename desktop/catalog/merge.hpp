#pragma once
// Merging a remote catalog into the working catalog. A merge works on a copy and replaces the
// working catalog only when the copy validates as a whole, so it is all or nothing.

#include "core/model/catalog.hpp"
#include "desktop/shell_context.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {

// Plugins of the remote catalog replace the working catalog's plugin of the same id in place or
// are appended in their order; preview addresses are merged and given to their items. Fails,
// leaving `working` unchanged, on a remote item that is not a plugin, one that would replace an
// asset, or a merged catalog that does not validate (its display text).
TextResult<void> merge_plugins(Catalog& working, const Catalog& remote);

// The same with the kinds exchanged: the remote catalog may hold asset packs only.
TextResult<void> merge_materials(Catalog& working, const Catalog& remote);

}  // namespace qelmar::desktop
