#pragma once
// Test helpers for the self-update: tar.gz archives made with libarchive, and minisign key pairs
// and signatures made by the real minisign command.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace qelmar::test {

struct TarEntry {
  enum class Type { File, Folder, Symlink, Hardlink };
  std::string path;
  Type type = Type::File;
  std::string content;  // file bytes, or the link target
  int mode = 0644;
};

// A gzip-compressed tar archive (pax format, names in UTF-8) of `entries`, in order.
std::string make_tar_gz(const std::vector<TarEntry>& entries);

// An Info.plist (XML) with these keys.
std::string info_plist(const std::string& identifier, const std::string& version,
                       const std::string& executable);

// The entries of an app bundle "<name>" (a folder) with an Info.plist for "com.varnel" at
// `version` naming the executable Contents/MacOS/qelmar, which holds `program`.
std::vector<TarEntry> app_entries(const std::string& name, const std::string& version,
                                  const std::string& program);

// Every path under `folder`, relative to it, with " -> target" for a link and " =content" for a
// file; sorted.
std::vector<std::string> listing(const std::filesystem::path& folder);

// The Base64 form of `bytes`.
std::string base64(std::string_view bytes);
// The bytes of Base64 `text`; throws std::runtime_error when it is not Base64.
std::string base64_decode(std::string_view text);

// A minisign key pair made by `minisign -G -W` in a temporary folder.
class MinisignKey {
 public:
  MinisignKey();
  // Base64 text of the public-key file, as the update settings hold it.
  std::string public_key() const;
  // Base64 text of the signature file of `data`: prehashed, or legacy with `legacy`.
  std::string sign(std::string_view data, bool legacy = false) const;

 private:
  qelmar::test::TempDir folder_;
};

}  // namespace qelmar::test
