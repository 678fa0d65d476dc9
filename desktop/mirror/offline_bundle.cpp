/*
 * Packs mirror content into one tar file and takes such a file back in on another machine. Export
 * syncs the chosen items into the package store and archives the files from there. Import works in
 * two halves: read_bundle, pair_catalogs and the verifiers check the content while packages wait
 * in a staging folder, and only afterwards are packages moved into the store and catalogs written
 * into the cache. The catalog versions are recorded last, so this order must be kept.
 */
#include "desktop/mirror/offline_bundle.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "core/catalog/cached_catalog_provider.hpp"
#include "core/catalog/document_limit.hpp"
#include "core/catalog/text_file.hpp"
#include "core/download/background_sha256.hpp"
#include "core/download/block_size.hpp"
#include "core/download/mirror_layout.hpp"
#include "core/install/fs_steps.hpp"
#include "core/model/catalog_json.hpp"
#include "core/model/identifier.hpp"
#include "core/security/archive_handles.hpp"
#include "core/security/disk_space.hpp"
#include "core/system/clock.hpp"
#include "core/system/file_descriptor.hpp"
#include "core/trust/catalog_verifier.hpp"
#include "desktop/catalog/catalog_trust.hpp"
#include "desktop/catalog/remote_catalogs.hpp"
#include "desktop/install/task_update.hpp"
#include "desktop/settings/user_settings.hpp"
#include "desktop/texts.hpp"

namespace qelmar::desktop {
namespace {

namespace fs = std::filesystem;

std::string archive_text(archive* handle) { return archive_error_text(handle); }

// Removes a folder when it goes out of scope, unless kept.
class FolderGuard {
 public:
  explicit FolderGuard(fs::path folder) : folder_(std::move(folder)) {}
  ~FolderGuard() {
    // The error code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind.
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;

 private:
  fs::path folder_;
};

// The vendor's catalog of a role, by its cache file name.
std::optional<RemoteCatalogSource> source_for_role(std::string_view role) {
  // The role comes from a signature's comment, so it may be one this build does not know; the
  // empty result then leads pair_catalogs to refuse the bundle.
  for (const auto& source : {kSketchUpPlugins, kThreeDsMaxPlugins, kMaterials}) {
    if (source.role == role) return source;
  }
  return std::nullopt;
}
std::optional<RemoteCatalogSource> source_for_name(std::string_view name) {
  for (const auto& source : {kSketchUpPlugins, kThreeDsMaxPlugins, kMaterials}) {
    if (source.cache_name == name) return source;
  }
  return std::nullopt;
}

bool is_lower_hex(std::string_view text) {
  // Empty text passes, so callers have to settle the length first, as both in this file do.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "sha256/ab/ab…" with a lower-case digest whose first two digits name its folder.
std::optional<std::string> package_digest_of(std::string_view name) {
  // The length is 74: 7 for "sha256/", 3 for a folder such as "ab/" and 64 for the digest. So the
  // folder is at 7 and 8, the slash at 9 and the digest from 10 on. The folder needs no hex check
  // of its own, because it must equal the first two digits of the digest.
  if (!name.starts_with("sha256/") || name.size() != 7 + 3 + 64) return std::nullopt;
  const std::string_view folder = name.substr(7, 2);
  const std::string_view digest = name.substr(10);
  if (name[9] != '/' || !is_lower_hex(digest) || digest.substr(0, 2) != folder) {
    return std::nullopt;
  }
  return std::string(digest);
}

TextResult<void> write_file_atomically(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Written under a temporary name in the same folder and then renamed, so a reader of the cache
  // finds either the former file or the complete new one.
  const fs::path temporary(path.native() + ".part");
  QELMAR_CHECK_WITH(write_whole_file(temporary, bytes), error_text);
  fs::rename(temporary, path, ec);
  if (ec) return text_error("无法写入 " + path.string() + "：" + ec.message());
  return {};
}

// One catalog of a bundle, checked and waiting to be written into the cache.
struct BundleCatalog {
  // Without the "catalogs/" prefix. It serves for messages and, in a build without keys, for
  // finding the source; the cache file's name comes from source.
  std::string name;  // in the bundle
  std::string document;
  std::optional<std::string> signature;
  RemoteCatalogSource source{};
};

// What read_bundle hands on. Only the digests of packages are kept here, since their bytes are
// already files in the staging folder; catalogs are small enough to stay in memory.
struct Checked {
  std::vector<std::string> packages;                 // digests staged
  std::map<std::string, std::string> catalog_files;  // name in the bundle -> bytes
};

// Returns the bare error, which converts to a TextResult of whatever type the calling function
// returns.
tl::unexpected<std::string> refuse(const std::string& why) {
  return text_error("离线包无法导入：" + why);
}

// Reads the whole bundle: layout, packages staged in `staging` with their digests checked,
// catalog files kept in memory.
TextResult<Checked> read_bundle(const fs::path& file, const fs::path& staging) {
  // The reader goes through the archive once from front to back, so each entry has to be dealt
  // with completely before the next header is read. An early return leaves staged files behind;
  // the guard in import_bundle removes them.
  ArchiveReader reader(archive_read_new());
  if (!reader) return refuse("cannot allocate an archive reader");
  // Export writes without compression, but a bundle compressed with gzip is read as well.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  if (archive_read_open_filename(reader.get(), file.c_str(), kBlockSize) != ARCHIVE_OK) {
    return refuse("不是离线包（" + archive_text(reader.get()) + "）");
  }
  Checked checked;
  std::vector<char> buffer(kBlockSize);
  // The flag only chooses the message: a failure at the first header means that the file is no
  // bundle at all, a failure at a later one that a bundle is damaged or cut short.
  for (bool first = true;; first = false) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) {
      return refuse(first ? "不是离线包（" + archive_text(reader.get()) + "）"
                          : "离线包已损坏或不完整（" + archive_text(reader.get()) + "）");
    }
    // The name pointer can be null; the empty name that replaces it matches nothing in the layout
    // and is refused below. A leading "./", which tar tools may add, is dropped, so
    // "./catalogs/materials.json" reads as "catalogs/materials.json".
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    while (name.starts_with("./")) name.erase(0, 2);
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      while (name.ends_with('/')) name.pop_back();
      // Folder entries are tolerated only where the layout has a folder: "catalogs", "sha256" or a
      // form such as "sha256/ab", which is 7 + 2 = 9 characters. Nothing is created for them,
      // because import makes the folders it needs.
      const bool layout_folder = name == "catalogs" || name == "sha256" ||
                                 (name.size() == 9 && name.starts_with("sha256/") &&
                                  is_lower_hex(std::string_view(name).substr(7)));
      if (!layout_folder) return refuse("含有不在布局中的条目：" + name);
      continue;
    }
    // Links, devices and other special entries end the import; from here on the entry is a regular
    // file.
    if (type != AE_IFREG) return refuse("含有不在布局中的条目：" + name);

    // Feeds the current entry to the callback piece by piece and stops at the first error, whether
    // it comes from the archive or from the callback. A piece points into the shared buffer, so
    // the callback must copy what it wants to keep.
    auto read_all =
        [&](const std::function<TextResult<void>(std::string_view)>& take) -> TextResult<void> {
      for (;;) {
        const la_ssize_t count = archive_read_data(reader.get(), buffer.data(), buffer.size());
        if (count == 0) return {};
        if (count < 0) return refuse("离线包已损坏或不完整（" + archive_text(reader.get()) + "）");
        QELMAR_CHECK(take({buffer.data(), static_cast<std::size_t>(count)}));
      }
    };

    if (name.starts_with("catalogs/")) {
      const std::string base = name.substr(9);
      // One level only: a further slash in the name is refused, and so is any ending other than
      // that of a document or its signature.
      if (base.empty() || base.find('/') != std::string::npos ||
          !(base.ends_with(".json") || base.ends_with(".json.minisig"))) {
        return refuse("含有不在布局中的条目：" + name);
      }
      if (checked.catalog_files.contains(base)) return refuse("条目重复：" + name);
      std::string bytes;
      QELMAR_CHECK(read_all([&](std::string_view piece) -> TextResult<void> {
        // Tested before the piece is added, on the bytes actually unpacked and not on the size the
        // header states, so the text in memory does not grow past the limit. Signatures fall under
        // the same limit.
        if (bytes.size() + piece.size() > kMaxDocumentBytes) return refuse("目录过大：" + name);
        bytes.append(piece);
        return {};
      }));
      checked.catalog_files.emplace(base, std::move(bytes));
      continue;
    }

    const auto digest = package_digest_of(name);
    if (!digest) return refuse("含有不在布局中的条目：" + name);
    // A second entry of the same digest would truncate the file already staged.
    if (std::find(checked.packages.begin(), checked.packages.end(), *digest) !=
        checked.packages.end()) {
      return refuse("条目重复：" + name);
    }
    // The staged file is named by its checked digest alone, without the folder levels it has in
    // the bundle.
    auto out = FileDescriptor::create_truncate(staging / *digest);
    QELMAR_CHECK_WITH(out, error_text);
    // One pass: the blocks are digested on a second core while they are written.
    auto hasher = BackgroundSha256::create(kBlockSize);
    QELMAR_CHECK_WITH(hasher, error_text);
    for (;;) {
      // The archive unpacks straight into the hasher's own block, and submit() gives back the
      // filled part for writing. A fresh block is asked for in each round.
      const std::span<char> block = hasher->buffer();
      const la_ssize_t count = archive_read_data(reader.get(), block.data(), block.size());
      if (count == 0) break;
      if (count < 0) return refuse("离线包已损坏或不完整（" + archive_text(reader.get()) + "）");
      const std::span<const char> piece = hasher->submit(static_cast<std::size_t>(count));
      if (auto written = out->write_all({piece.data(), piece.size()}); !written) {
        return text_error(user_facing_error(written.error()));
      }
    }
    // On the disk before it is named in the store: an import that said it was done holds after
    // a power cut.
    QELMAR_CHECK_WITH(out->sync(), error_text);
    QELMAR_CHECK_WITH(out->close(), error_text);
    // Can only be taken after the last block. The digest is that of the bytes written, so the
    // comparison below ties the staged file to its name before the package is listed.
    auto actual = hasher->finish_hex();
    QELMAR_CHECK_WITH(actual, error_text);
    if (*actual != *digest) return refuse("安装包与其名称不符：" + name);
    checked.packages.push_back(*digest);
  }
  return checked;
}

// Pairs documents with their signatures and finds each one's role: from its signature when the
// build trusts keys, else from its name.
TextResult<std::vector<BundleCatalog>> pair_catalogs(
    const std::map<std::string, std::string>& files, bool signed_catalogs) {
  std::vector<BundleCatalog> catalogs;
  // Goes through all names, but only documents produce an entry; a signature is looked up from its
  // document. The map is sorted by name, so the order of the result and the first refusal do not
  // depend on the order in the archive.
  for (const auto& [name, bytes] : files) {
    if (name.ends_with(".minisig")) {
      // Dropping the 8 characters of ".minisig" gives the document: "materials.json.minisig"
      // belongs to "materials.json". A signature on its own refuses the bundle.
      if (!files.contains(name.substr(0, name.size() - 8))) {
        return refuse("签名没有对应的目录：catalogs/" + name);
      }
      continue;
    }
    BundleCatalog catalog{name, bytes, std::nullopt, {}};
    // Also taken along in a build without keys, where a signature is not required and is not
    // verified; import then stores it beside the document.
    if (auto signature = files.find(name + ".minisig"); signature != files.end()) {
      catalog.signature = signature->second;
    }
    std::optional<RemoteCatalogSource> source;
    if (signed_catalogs) {
      if (!catalog.signature) return refuse("目录没有签名：catalogs/" + name);
      // Only reads the role the signature claims. Nothing is verified at this point: import_bundle
      // passes the same role, document and signature to the verifier before the catalog is
      // accepted.
      auto parsed = parse_minisign_signature(*catalog.signature);
      if (!parsed)
        return refuse(std::string(texts::kCatalogSignatureInvalid) + "：catalogs/" + name);
      auto comment = parse_catalog_comment(parsed->trusted_comment);
      if (!comment)
        return refuse(std::string(texts::kCatalogSignatureInvalid) + "：catalogs/" + name);
      source = source_for_role(comment->role);
    } else {
      source = source_for_name(name);
    }
    if (!source) return refuse(std::string(texts::kCatalogRoleMismatch) + "：catalogs/" + name);
    // Two catalogs of one role would be written to the same cache file. Import also relies on this
    // rule when it matches a trust failure to its catalog by role.
    for (const auto& other : catalogs) {
      if (other.source.role == source->role) {
        return refuse("两份目录用途相同（" + std::string(source->role) + "）：catalogs/" +
                      other.name + "、catalogs/" + name);
      }
    }
    // The parsed catalog is thrown away; what counts is that the text can be read. The cache later
    // receives the original bytes, which are the ones the signature covers.
    if (!catalog_from_json_text(catalog.document)) {
      return refuse("目录无法读取：catalogs/" + name);
    }
    catalog.source = *source;
    catalogs.push_back(std::move(catalog));
  }
  return catalogs;
}

std::vector<MinisignPublicKey> trusted_keys(const std::vector<std::string>& texts) {
  std::vector<MinisignPublicKey> keys;
  for (const auto& text : texts) {
    // A text that does not parse as a key is left out without an error, so the result can be
    // shorter than the list given.
    if (auto key = parse_minisign_public_key(text)) keys.push_back(std::move(*key));
  }
  return keys;
}

}  // namespace

TextResult<BundleExportReport> export_bundle(const ShellContext& context,
                                             const MirrorSyncRequest& items, const fs::path& out) {
  if (!context.app_data_dir) {
    return text_error(std::string(texts::kNoAppDataDir) + std::string(kNoAppDataDirReason));
  }
  const fs::path store = package_store_dir(*context.app_data_dir);
  MirrorSyncRequest request = items;
  // The caller's folder is replaced by the package store, so packages fetched for one export are
  // already there for the next.
  request.folder = store;
  auto synced = sync_mirror(context, request);
  QELMAR_CHECK(synced);
  // Unlike a mirror sync, which reports failed packages and goes on, an export with one failure
  // writes no bundle; the message names the first.
  if (!synced->failed.empty()) {
    return text_error(synced->failed.front().item_id + "：" + synced->failed.front().error);
  }
  std::vector<std::string> files = synced->files;
  // The same path can be listed more than once, for instance when two items share a package, and
  // import refuses a repeated entry. Sorting brings equal names together for std::unique and puts
  // "catalogs/" before "sha256/".
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());

  std::error_code ec;
  if (out.has_parent_path()) fs::create_directories(out.parent_path(), ec);
  // The bundle grows under this name and takes its final one after the archive is closed, so an
  // unfinished export does not appear as the finished file.
  const fs::path temporary(out.native() + ".part");
  {
    ArchiveWriter writer(archive_write_new());
    if (!writer) return text_error("cannot allocate an archive writer");
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_add_filter_none(writer.get());
    if (archive_write_open_filename(writer.get(), temporary.c_str()) != ARCHIVE_OK) {
      return text_error("无法写入 " + temporary.string() + "：" + archive_text(writer.get()));
    }
    std::vector<char> buffer(kBlockSize);
    for (const auto& name : files) {
      const fs::path path = store / name;
      // A tar header comes before the data and states its length, so the size has to be known
      // before the first byte is written.
      const auto size = fs::file_size(path, ec);
      if (ec) return text_error("无法读取 " + path.string() + "：" + ec.message());
      ArchiveEntry entry(archive_entry_new());
      archive_entry_set_pathname(entry.get(), name.c_str());
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_perm(entry.get(), 0644);
      if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
        return text_error("无法写入 " + temporary.string() + "：" + archive_text(writer.get()));
      }
      auto in = FileDescriptor::open_read(path);
      QELMAR_CHECK_WITH(in, error_text);
      for (;;) {
        auto count = in->read(buffer.data(), buffer.size());
        QELMAR_CHECK_WITH(count, error_text);
        if (*count == 0) break;
        if (archive_write_data(writer.get(), buffer.data(), *count) < 0) {
          return text_error("无法写入 " + temporary.string() + "：" + archive_text(writer.get()));
        }
      }
    }
    // Closing writes the end of the archive and may fail like any other write, so its result is
    // checked before the rename. The block around the writer also frees it by then.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
      return text_error("无法写入 " + temporary.string() + "：" + archive_text(writer.get()));
    }
  }
  fs::rename(temporary, out, ec);
  if (ec) return text_error("无法写入 " + out.string() + "：" + ec.message());

  BundleExportReport report;
  report.file = out;
  // Fetched items come first and those already in the store after them, so this order can differ
  // from that of the request.
  report.items = synced->fetched;
  report.items.insert(report.items.end(), synced->present.begin(), synced->present.end());
  report.catalogs = synced->catalogs;
  report.bytes = fs::file_size(out, ec);
  return report;
}

TextResult<BundleImportReport> import_bundle(const ShellContext& context, const fs::path& file,
                                             bool allow_expired) {
  if (!context.app_data_dir) {
    return text_error(std::string(texts::kNoAppDataDir) + std::string(kNoAppDataDirReason));
  }
  const fs::path app_data = *context.app_data_dir;
  const fs::path store = package_store_dir(app_data);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return refuse("找不到文件 " + file.string());
  const auto bundle_size = fs::file_size(file, ec);
  if (ec) return refuse(file.string() + "：" + ec.message());
  // The content is at most the bundle's own size (a compressed bundle is checked as it unpacks).
  if (auto room = ensure_free_space({store}, room_needed(bundle_size, 1)); !room) {
    return refuse(user_facing_error(room.error()));
  }

  fs::create_directories(store, ec);
  if (ec) return text_error("无法创建 " + store.string() + "：" + ec.message());
  // Staging lies inside the store, which lets packages later be moved by a rename instead of a
  // second copy. The stamp gives each import a folder of its own.
  const fs::path staging = store / work_name("import", stamp_text(unique_stamp()));
  fs::create_directory(staging, ec);
  if (ec) return text_error("无法创建 " + staging.string() + "：" + ec.message());
  // Set up once the folder exists. It covers every return below; after a successful import the
  // packages have been moved out and only the empty folder is left to remove.
  FolderGuard staged(staging);

  auto checked = read_bundle(file, staging);
  QELMAR_CHECK(checked);
  // Decided by whether the build lists any keys, not by how many of them trusted_keys can read.
  const bool signed_catalogs = !context.vendor.catalog_keys.empty();
  auto catalogs = pair_catalogs(checked->catalog_files, signed_catalogs);
  QELMAR_CHECK(catalogs);

  BundleImportReport report;
  std::optional<CatalogVerifier> strict;   // with signed catalogs
  std::optional<CatalogVerifier> lenient;  // for expired ones taken with --allow-expired
  // Both lists point into catalogs, which must therefore stay unchanged until the end of the
  // function. An expired catalog taken by permission is in both.
  std::vector<const BundleCatalog*> accepted;
  std::vector<const BundleCatalog*> expired;
  if (signed_catalogs) {
    const fs::path database = app_data / "state.sqlite";
    strict.emplace(trusted_keys(context.vendor.catalog_keys), database);
    CatalogVerifier& verifier = *strict;
    // The versions accepted are recorded once the catalogs are in the cache (below).
    verifier.defer_raises();
    for (const auto& catalog : *catalogs) {
      const std::string role(catalog.source.role);
      auto verified = verifier.verify(role, catalog.document, *catalog.signature);
      if (verified) {
        accepted.push_back(&catalog);
        continue;
      }
      // Tells a judgement about trust from other errors. Each role occurs once in a bundle, so a
      // last failure with this role belongs to the call just made; otherwise the verifier's own
      // error is reported.
      if (verifier.failures().empty() || verifier.failures().back().role != role) {
        return refuse(verified.error().to_string());
      }
      const TrustFailure failure = verifier.failures().back();
      // An older catalog than the one accepted before does not stop the import: it is left out
      // with a note, and the packages and other catalogs still go in.
      if (failure.kind == TrustFailureKind::Rollback) {
        report.notes.push_back("catalogs/" + catalog.name + "：" + trust_failure_text(failure) +
                               "，保留已接受的较新目录");
        continue;
      }
      if (failure.kind == TrustFailureKind::Expired && allow_expired) {
        // Taken as of the time the signature was still valid; the ratchet still holds.
        if (!lenient) {
          // The third argument replaces the current time with 0, so an expiry date counts as not
          // yet reached. Keys and database are the same as for the strict verifier, so signature
          // and version are still judged.
          lenient.emplace(trusted_keys(context.vendor.catalog_keys), database,
                          [] { return std::int64_t{0}; });
          lenient->defer_raises();
        }
        auto again = lenient->verify(role, catalog.document, *catalog.signature);
        // The second check can fail for another reason than expiry, and that reason is the one
        // shown.
        if (!again)
          return refuse("catalogs/" + catalog.name + "：" +
                        trust_failure_text(lenient->failures().back()));
        report.notes.push_back("catalogs/" + catalog.name + "：" + trust_failure_text(failure) +
                               "，已按 --allow-expired 导入");
        accepted.push_back(&catalog);
        expired.push_back(&catalog);
        continue;
      }
      std::string text = "catalogs/" + catalog.name + "：" + trust_failure_text(failure);
      if (failure.kind == TrustFailureKind::Expired) text += "（可用 --allow-expired 导入）";
      return refuse(text);
    }
  } else {
    for (const auto& catalog : *catalogs) accepted.push_back(&catalog);
  }

  // Everything is checked: packages into the store (their names flushed), catalogs into the
  // cache.
  std::vector<fs::path> renamed_into;
  for (const auto& digest : checked->packages) {
    // For a digest beginning with "ab" the target is sha256/ab/ followed by the digest, inside the
    // store. A package already there is replaced by the rename, which does no harm because the
    // name stands for the content.
    const fs::path target = store / mirror_relative_path(digest);
    fs::create_directories(target.parent_path(), ec);
    if (!ec) fs::rename(staging / digest, target, ec);
    if (ec) return text_error("无法写入 " + target.string() + "：" + ec.message());
    report.packages.push_back(digest);
    // A rename or a new folder is an entry in its parent. For a package these are the two-digit
    // folder, "sha256" above it and the store itself, so all three are flushed.
    add_folder(renamed_into, target.parent_path());
    add_folder(renamed_into, target.parent_path().parent_path());
  }
  add_folder(renamed_into, store);
  if (auto flushed = flush_folders(renamed_into); !flushed)
    return text_error(user_facing_error(flushed.error()));
  for (const BundleCatalog* catalog : accepted) {
    // The file name is that of the source found for the role, whatever the catalog was called in
    // the bundle.
    const fs::path cache = app_data / "catalog" / catalog->source.cache_name;
    if (catalog->signature) {
      QELMAR_CHECK(write_file_atomically(cache_signature_path(cache), *catalog->signature));
    } else {
      // A signature left from an earlier catalog would not match the new document. When there is
      // none, the removal does nothing and its error code is not looked at.
      fs::remove(cache_signature_path(cache), ec);
    }
    QELMAR_CHECK(write_file_atomically(cache, catalog->document));
    // The marker is an empty file whose presence alone says that the catalog was taken although
    // expired. A catalog accepted in the normal way clears the marker of an earlier import.
    if (std::find(expired.begin(), expired.end(), catalog) != expired.end()) {
      QELMAR_CHECK(write_file_atomically(expired_catalog_marker(cache), ""));
    } else {
      fs::remove(expired_catalog_marker(cache), ec);
    }
    report.catalogs.emplace_back(catalog->source.role);
  }
  // The files' data is on the disk (write_whole_file); one flush of the cache folder makes
  // their new names stay. Only then, with the catalogs on the disk, are their versions recorded.
  if (!accepted.empty()) {
    if (auto flushed = flush_folders({app_data / "catalog"}); !flushed)
      return text_error(user_facing_error(flushed.error()));
  }
  // Either verifier may be absent: both are in a build without keys, and the lenient one is
  // created only for the first expired catalog taken. A failure above returns before this loop,
  // which leaves the deferred versions unrecorded.
  for (auto* verifier : {&strict, &lenient}) {
    if (*verifier) QELMAR_CHECK_WITH((*verifier)->raise_deferred(), error_text);
  }
  return report;
}

nlohmann::ordered_json to_json(const BundleExportReport& report) {
  nlohmann::ordered_json out;
  out["file"] = report.file.string();
  out["items"] = report.items;
  out["catalogs"] = report.catalogs;
  out["bytes"] = report.bytes;
  return out;
}

nlohmann::ordered_json to_json(const BundleImportReport& report) {
  nlohmann::ordered_json out;
  // Packages are listed by digest and catalogs by role, since a bundle does not carry item ids.
  // The notes tell of catalogs left out as older or taken although expired.
  out["packages"] = report.packages;
  out["catalogs"] = report.catalogs;
  out["notes"] = report.notes;
  return out;
}

}  // namespace qelmar::desktop
