/*
 * Reads three identity texts out of an app's property list. read_bundle_info tests the file's type
 * and size before loading it, parses the bytes with libplist and takes each key through
 * text_value. The parsed tree lives until the function returns, and the results are copies that
 * outlast it.
 */
#include "desktop/updater/bundle_info.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "core/error/error.hpp"

namespace qelmar::desktop::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t max_plist_size = 1024 * 1024;

struct PlistDeleter {
  // Freeing the root frees the whole tree, so nodes looked up inside it are borrowed and must not
  // be freed themselves.
  void operator()(plist_t node) const noexcept { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

TextResult<std::string> text_value(plist_t dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
    return text_error(std::string("the app's Info.plist has no text ") + key);
  }
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (text == nullptr) {
    return text_error(std::string("the app's Info.plist has no text ") + key);
  }
  // Copies by length, because the pointer belongs to the tree; a NUL inside the text is kept, and
  // check_new_bundle looks for one in the executable name. An empty text counts as present.
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace

TextResult<BundleInfo> read_bundle_info(const fs::path& bundle) {
  const fs::path file = bundle / "Contents" / "Info.plist";
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status)) {
    return text_error("the app has no Contents/Info.plist file");
  }
  const auto size = fs::file_size(file, ec);
  if (ec || size > max_plist_size) {
    return text_error("the app's Info.plist cannot be read or is too large");
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened has its fail bit set without end-of-file, and is reported here
  // instead of being parsed as empty bytes.
  if (!in && !in.eof()) return text_error("the app's Info.plist cannot be read");

  // Starts as null so that a parse that yields no tree is caught by the test of root below.
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  Plist root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
    return text_error("the app's Info.plist is not a property list dictionary");
  }
  BundleInfo info;
  // The keys are taken in turn, so when several are missing the error names the first; an early
  // return still frees the tree through root.
  auto identifier = text_value(root.get(), "CFBundleIdentifier");
  QELMAR_CHECK(identifier);
  auto version = text_value(root.get(), "CFBundleShortVersionString");
  QELMAR_CHECK(version);
  auto executable = text_value(root.get(), "CFBundleExecutable");
  QELMAR_CHECK(executable);
  info.identifier = std::move(*identifier);
  info.version = std::move(*version);
  info.executable = std::move(*executable);
  return info;
}

}  // namespace qelmar::desktop::updater
