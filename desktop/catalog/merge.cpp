/*
 * Overlays a remote catalog on the working one for a single package kind. merge_plugins and
 * merge_materials supply the allowed kind and their error texts, and the shared merge does the
 * work in two passes, items before preview addresses. With A and B held, a remote list of B and C
 * gives A, the new B, C.
 */
#include "desktop/catalog/merge.hpp"

#include <algorithm>

namespace qelmar::desktop {
namespace {

struct MergeTexts {
  PackageKind kind;              // the kind the remote catalog may hold
  std::string_view wrong_kind;   // "... 发现 '" id "'"
  std::string_view other_owner;  // "... 条目 '" id "'"
};

TextResult<void> merge(Catalog& working, const Catalog& remote, const MergeTexts& texts) {
  Catalog copy;
  copy.schema_version = working.schema_version;
  copy.preview_urls = working.preview_urls;
  copy.items = working.items;

  for (const auto& item : remote.items) {
    if (item.kind != texts.kind) {
      return text_error(std::string(texts.wrong_kind) + item.id + "'");
    }
    // The search covers the copy as it grows, so an id repeated in the remote catalog ends as one
    // item, the last one.
    auto held = std::find_if(copy.items.begin(), copy.items.end(),
                             [&](const CatalogItem& c) { return c.id == item.id; });
    if (held == copy.items.end()) {
      copy.items.push_back(item);
    } else if (held->kind != texts.kind) {
      return text_error(std::string(texts.other_owner) + item.id + "'");
    } else {
      *held = item;
    }
  }
  for (const auto& [id, url] : remote.preview_urls) copy.preview_urls[id] = url;
  for (const auto& [item_id, url] : remote.preview_urls) {
    // A named copy: clang before 16 cannot capture a structured binding.
    const std::string& id = item_id;
    // This runs after the items, since replacing an item also overwrites its preview_url; an
    // address without a matching item goes into the map only.
    auto held = std::find_if(copy.items.begin(), copy.items.end(),
                             [&](const CatalogItem& c) { return c.id == id; });
    if (held != copy.items.end()) held->preview_url = url;
  }

  QELMAR_CHECK_WITH(copy.validate(), error_text);
  working = std::move(copy);
  return {};
}

}  // namespace

TextResult<void> merge_plugins(Catalog& working, const Catalog& remote) {
  return merge(
      working, remote,
      {PackageKind::Plugin, "插件目录只能包含 plugin 条目，发现 '", "插件目录不能覆盖素材条目 '"});
}

TextResult<void> merge_materials(Catalog& working, const Catalog& remote) {
  return merge(
      working, remote,
      {PackageKind::Asset, "素材目录只能包含 asset 条目，发现 '", "素材目录不能覆盖插件条目 '"});
}

}  // namespace qelmar::desktop
