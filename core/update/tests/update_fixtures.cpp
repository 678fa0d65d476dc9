/*
 * Builds the inputs for the self-update tests: gzip-compressed tar archives in memory, a minimal
 * app bundle, and minisign keys and signatures in Base64. Archive bytes flow from libarchive
 * through a write callback into a string, while keys and signatures are made by an external
 * command in a temporary folder and read back from there. Helpers throw std::runtime_error when a
 * step fails, so a broken fixture ends the test instead of handing it bad data. A separate helper
 * turns an unpacked folder into sorted text lines that a test can compare.
 */
#include "core/update/tests/update_fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "core/security/archive_handles.hpp"
#include "core/system/process.hpp"
#include "core/update/utf8_names.hpp"

namespace qelmar::test {
namespace {

// The write callback for libarchive: user is the string handed to archive_write_open, and the
// return value must be the number of bytes taken.
la_ssize_t append(archive*, void* user, const void* data, size_t size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// Result codes of libarchive are zero or negative and sink with severity, so this lets ARCHIVE_OK
// and ARCHIVE_WARN pass and throws on ARCHIVE_FAILED and ARCHIVE_FATAL.
void check(int code, archive* writer) {
  if (code < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(writer));
}

// A command that cannot be started and one that exits with a failure are told apart; the second
// also reports the command's output.
void run_minisign(const std::vector<std::string>& arguments) {
  auto finished = run_process(QELMAR_MINISIGN, arguments);
  if (!finished) throw std::runtime_error("cannot start minisign: " + finished.error().to_string());
  if (!finished->success())
    throw std::runtime_error("minisign failed: " + command_output(*finished));
}

}  // namespace

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  // Names go into the pax headers as UTF-8 (as Python's tarfile and bsdtar write them), not as
  // undecodable bytes marked binary.
  const Utf8NameScope utf8_names;
  // Must be declared before the writer. Locals are destroyed in reverse order, and freeing a
  // writer that is still open after an exception can flush more data through the callback into
  // this string.
  std::string bytes;
  ArchiveWriter writer(archive_write_new());
  check(archive_write_add_filter_gzip(writer.get()), writer.get());
  check(archive_write_set_format_pax_restricted(writer.get()), writer.get());
  check(archive_write_open(writer.get(), &bytes, nullptr, &append, nullptr), writer.get());
  for (const auto& item : entries) {
    ArchiveEntry entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), item.path.c_str());
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(item.mode));
    // A fixed time keeps the entry headers independent of the clock.
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    switch (item.type) {
      case TarEntry::Type::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The tar header stores the size ahead of the data, so it has to be set before the header
        // is written.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
        break;
      case TarEntry::Type::Folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarEntry::Type::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), item.content.c_str());
        break;
      case TarEntry::Type::Hardlink:
        // Tar has no file type of its own for this in libarchive: a hard link is a regular entry
        // with a link name, and it carries no data here.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), item.content.c_str());
        break;
    }
    check(archive_write_header(writer.get(), entry.get()), writer.get());
    // For links, content is the target and is already in the header, so only files have a body to
    // write.
    if (item.type == TarEntry::Type::File && !item.content.empty()) {
      if (archive_write_data(writer.get(), item.content.data(), item.content.size()) < 0) {
        throw std::runtime_error(archive_error_string(writer.get()));
      }
    }
  }
  // Closing writes the end of the archive and the gzip trailer through the callback. Doing it here
  // completes the bytes before they are returned and lets an error be thrown.
  check(archive_write_close(writer.get()), writer.get());
  return bytes;
}

std::string info_plist(const std::string& identifier, const std::string& version,
                       const std::string& executable) {
  // The literal starts right at the XML declaration, because XML allows nothing before it, not
  // even a line break. The arguments are inserted without escaping, so they must not contain
  // characters such as & or <.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleExecutable</key><string>)" +
         executable + R"(</string>
  <key>CFBundleIdentifier</key><string>)" +
         identifier + R"(</string>
  <key>CFBundleShortVersionString</key><string>)" +
         version + R"(</string>
</dict>
</plist>
)";
}

std::vector<TarEntry> app_entries(const std::string& name, const std::string& version,
                                  const std::string& program) {
  // Folders come before what they hold, since make_tar_gz keeps this order. Info.plist falls back
  // to mode 0644, while the program needs 0755 to be executable.
  return {
      {name + "/", TarEntry::Type::Folder, "", 0755},
      {name + "/Contents/", TarEntry::Type::Folder, "", 0755},
      {name + "/Contents/Info.plist", TarEntry::Type::File,
       info_plist("com.varnel", version, "qelmar")},
      {name + "/Contents/MacOS/", TarEntry::Type::Folder, "", 0755},
      {name + "/Contents/MacOS/qelmar", TarEntry::Type::File, program, 0755},
  };
}

std::string base64(std::string_view bytes) {
  // The length counts a terminating NUL: 3 bytes give 4 characters and a length of 5, cut back to
  // 4 below.
  const std::size_t length =
      sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(length, '\0');
  sodium_bin2base64(text.data(), length, reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(length - 1);  // the terminating NUL
  return text;
}

std::string base64_decode(std::string_view text) {
  // Base64 turns 4 characters into at most 3 bytes, so a buffer as long as the text is enough.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  // Line breaks are skipped. With no end pointer passed, libsodium reports trailing characters it
  // cannot decode as a failure instead of stopping there quietly.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), "\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not Base64");
  }
  bytes.resize(length);
  return bytes;
}

MinisignKey::MinisignKey() {
  // The -W option makes a key without a password, so neither this call nor later signing waits for
  // input.
  run_minisign(
      {"-G", "-W", "-p", (folder_ / "key.pub").string(), "-s", (folder_ / "key.sec").string()});
}

std::string MinisignKey::public_key() const {
  // The whole file is encoded, its comment line included, and not just the key text.
  return base64(qelmar::test::read_file(folder_ / "key.pub"));
}

std::string MinisignKey::sign(std::string_view data, bool legacy) const {
  // Calls on one key share these two file names, so they must not run at the same time. Earlier
  // results stay valid because the signature is read into a string before returning.
  const auto file = folder_.write("data.bin", data);
  const auto signature = folder_ / "data.bin.minisig";
  std::vector<std::string> arguments = {
      "-S", "-s", (folder_ / "key.sec").string(), "-m", file.string(), "-x", signature.string()};
  if (legacy) arguments.emplace_back("-l");
  run_minisign(arguments);
  return base64(qelmar::test::read_file(signature));
}

std::vector<std::string> listing(const std::filesystem::path& folder) {
  std::vector<std::string> lines;
  // By default this iterator does not descend into linked folders, so a link yields one line and a
  // loop of links cannot trap it.
  for (auto it = std::filesystem::recursive_directory_iterator(folder);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    std::string line = it->path().lexically_relative(folder).string();
    // Links must be tested first, because is_regular_file follows a link and would report its
    // target.
    if (it->is_symlink()) {
      line += " -> " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      line += " =" + qelmar::test::read_file(it->path());
    }
    lines.push_back(line);
  }
  // Directory iteration has no defined order, so sorting is what makes the result comparable.
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace qelmar::test
