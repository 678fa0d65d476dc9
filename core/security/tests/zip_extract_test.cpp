#include "core/security/zip_extract.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;
using test::read_file;

struct EntrySpec {
  std::string name;
  std::string content;
  // Unix mode (file type and permissions) stored in the external attributes.
  std::optional<std::uint32_t> unix_mode{};
  // External attributes stored as made on MS-DOS/Windows instead (no Unix mode bits).
  std::optional<std::uint32_t> dos_attributes{};
  bool stored = false;  // no compression
  bool encrypted = false;
};

// Writes a real archive with libzip, entries in the given order and names as given.
void make_zip(const fs::path& path, const std::vector<EntrySpec>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const auto& spec : entries) {
    zip_source_t* source = zip_source_buffer(archive, spec.content.data(), spec.content.size(), 0);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index =
        zip_file_add(archive, spec.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    ASSERT_GE(index, 0) << zip_strerror(archive);
    const auto at = static_cast<zip_uint64_t>(index);
    if (spec.unix_mode) {
      ASSERT_EQ(
          zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, *spec.unix_mode << 16),
          0);
    }
    if (spec.dos_attributes) {
      ASSERT_EQ(
          zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_DOS, *spec.dos_attributes), 0);
    }
    if (spec.stored) {
      ASSERT_EQ(zip_set_file_compression(archive, at, ZIP_CM_STORE, 0), 0);
    }
    if (spec.encrypted) {
      ASSERT_EQ(zip_file_set_encryption(archive, at, ZIP_EM_TRAD_PKWARE, "secret"), 0)
          << zip_strerror(archive);
    }
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

class ZipExtractTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path archive_path = dir / "package.zip";
  fs::path out = dir / "out";

  // Every path under the temporary folder except the archive and what lies under `out`.
  std::vector<fs::path> outside_out() const {
    std::vector<fs::path> found;
    for (const auto& item : fs::recursive_directory_iterator(dir.path())) {
      const auto& p = item.path();
      if (p == archive_path || p == out) continue;
      auto rel = p.lexically_relative(out);
      if (!rel.empty() && *rel.begin() != "..") continue;
      found.push_back(p);
    }
    return found;
  }
};

TEST_F(ZipExtractTest, ExtractsFilesAndFoldersInArchiveOrder) {
  make_zip(archive_path, {{"top.txt", "top"},
                          {"dir/", ""},
                          {"a/./b.txt", "b"},
                          {"nested/deep/c.txt", std::string(200000, 'c')},
                          {"empty/", ""},
                          {"dir\\win.txt", "win"}});
  auto files = extract_zip_safely_with_separator(archive_path, out, true);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files,
            (std::vector<fs::path>{out / "top.txt", out / "a" / "b.txt",
                                   out / "nested" / "deep" / "c.txt", out / "dir" / "win.txt"}));
  EXPECT_EQ(read_file(out / "top.txt"), "top");
  EXPECT_EQ(read_file(out / "a/b.txt"), "b");
  EXPECT_EQ(read_file(out / "nested/deep/c.txt"), std::string(200000, 'c'));
  EXPECT_EQ(read_file(out / "dir/win.txt"), "win");
  EXPECT_TRUE(fs::is_directory(out / "empty"));
}

TEST_F(ZipExtractTest, BackslashDirectoryEntryWithTheFlagSet) {
  make_zip(archive_path, {{"folder\\", ""}, {"folder\\inner\\", ""}});
  auto files = extract_zip_safely_with_separator(archive_path, out, true);
  ASSERT_TRUE(files) << files.error();
  EXPECT_TRUE(files->empty());
  EXPECT_TRUE(fs::is_directory(out / "folder" / "inner"));
}

TEST_F(ZipExtractTest, RefusesMaliciousEntriesAndWritesNothingOutside) {
  struct Case {
    std::string label;
    EntrySpec entry;
    bool convert;
    std::string detail;
  };
  const Case cases[] = {
      {"absolute name",
       {"/tmp/qelmar-evil.txt", "x"},
       false,
       "absolute path is not allowed: /tmp/qelmar-evil.txt"},
      {"leading ..", {"../evil.txt", "x"}, false, "path traversal is not allowed: ../evil.txt"},
      {".. after backslash conversion",
       {"..\\evil.txt", "x"},
       true,
       "path traversal is not allowed: ../evil.txt"},
      {"backslash with the flag clear",
       {"sub\\evil.txt", "x"},
       false,
       "ambiguous path is not allowed: sub\\evil.txt"},
      {"inner .. that escapes",
       {"a/../../evil.txt", "x"},
       false,
       "path traversal is not allowed: a/../../evil.txt"},
      {"symbolic link inside the destination",
       {"link", "first.txt", 0120777},
       false,
       "symbolic links are not allowed: link"},
      {"symbolic link after conversion",
       {"d\\link", "../../etc", 0120777},
       true,
       "symbolic links are not allowed: d/link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(out);
    make_zip(archive_path, {{"first.txt", "kept"}, c.entry, {"after.txt", "never"}});
    auto files = extract_zip_safely_with_separator(archive_path, out, c.convert);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), CoreError::security_violation(c.detail));
    // Entries before the offending one stay; nothing after it is written, nothing outside.
    EXPECT_EQ(read_file(out / "first.txt"), "kept");
    EXPECT_FALSE(fs::exists(out / "after.txt"));
    EXPECT_EQ(outside_out(), std::vector<fs::path>{});
    EXPECT_FALSE(fs::exists("/tmp/qelmar-evil.txt"));
  }
}

TEST_F(ZipExtractTest, LinkCheckNeedsUnixModeBits) {
  // Attributes of a Windows-made archive whose high bits happen to look like a link.
  make_zip(archive_path, {{"plain.txt", "data", std::nullopt, 0xA1FF0020u}});
  auto files = extract_zip_safely_with_separator(archive_path, out, false);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(read_file(out / "plain.txt"), "data");
  EXPECT_FALSE(fs::is_symlink(out / "plain.txt"));
}

TEST_F(ZipExtractTest, FilesGet0666MinusUmaskWhateverTheArchiveSays) {
  make_zip(archive_path,
           {{"tool", "#!/bin/sh\n", 0100755}, {"secret", "s", 0100600}, {"plain", "p"}});
  const mode_t mask = ::umask(0);
  ::umask(mask);
  auto files = extract_zip_safely_with_separator(archive_path, out, false);
  ASSERT_TRUE(files) << files.error();
  for (const char* name : {"tool", "secret", "plain"}) {
    struct stat info {};
    ASSERT_EQ(::stat((out / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask) << name;
  }
}

TEST_F(ZipExtractTest, LaterEntriesOverwriteEarlierOnes) {
  make_zip(archive_path, {{"same.txt", "first, longer"}, {"./same.txt", "second"}});
  auto files = extract_zip_safely_with_separator(archive_path, out, false);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->size(), 2u);
  EXPECT_EQ(read_file(out / "same.txt"), "second");
}

TEST_F(ZipExtractTest, EmptyArchiveCreatesTheDestination) {
  // libzip removes an archive without entries on close, so write the end record by hand.
  test::write_file(archive_path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  const fs::path deep = out / "new" / "folder";
  auto files = extract_zip_safely_with_separator(archive_path, deep, false);
  ASSERT_TRUE(files) << files.error();
  EXPECT_TRUE(files->empty());
  EXPECT_TRUE(fs::is_directory(deep));
}

TEST_F(ZipExtractTest, ArchiveFailuresAreIoOrZip) {
  auto missing = extract_zip_safely_with_separator(dir / "missing.zip", out, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);

  auto junk = extract_zip_safely_with_separator(dir.write("junk.zip", "not a zip"), out, false);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().kind(), ErrorKind::Zip);
  EXPECT_FALSE(junk.error().detail().empty());

  // A file where a folder must go.
  make_zip(archive_path, {{"blocker", "file"}, {"blocker/inner.txt", "x"}});
  auto blocked = extract_zip_safely_with_separator(archive_path, out, false);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), ErrorKind::Io);
}

TEST_F(ZipExtractTest, CorruptedEntryFailsWithIo) {
  const std::string content = "0123456789abcdefghij-unique-content";
  make_zip(archive_path, {{"data.txt", content, std::nullopt, std::nullopt, true}});
  std::string bytes = read_file(archive_path);
  const auto at = bytes.find(content);
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';  // the stored CRC no longer matches
  test::write_file(archive_path, bytes);
  auto files = extract_zip_safely_with_separator(archive_path, out, false);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().kind(), ErrorKind::Io);
  EXPECT_FALSE(files.error().detail().empty());
}

TEST_F(ZipExtractTest, EncryptedEntryFailsWithZip) {
  if (!zip_encryption_method_supported(ZIP_EM_TRAD_PKWARE, 1)) {
    GTEST_SKIP() << "this libzip cannot write encrypted entries";
  }
  make_zip(archive_path, {{"locked.txt", "secret", std::nullopt, std::nullopt, false, true}});
  auto files = extract_zip_safely_with_separator(archive_path, out, false);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().kind(), ErrorKind::Zip);
  EXPECT_FALSE(fs::exists(out / "locked.txt"));
}

}  // namespace
}  // namespace qelmar

namespace qelmar {
namespace {

// Stops between two entries and between two blocks of one entry. To stop at a known point the
// second entry's file is a named pipe that the test reads: the extraction is inside that entry
// once the pipe opens for writing.
TEST(ZipExtractStopTest, AStopEndsTheExtractionBetweenBlocksAndEntries) {
  test::TempDir dir;
  const fs::path archive = dir / "pkg.zip";
  const std::string big(4 * 65536, 'b');
  make_zip(archive, {{.name = "a.txt", .content = "first"},
                     {.name = "pipe", .content = big, .stored = true},
                     {.name = "c.txt", .content = "third"}});

  std::stop_source before;
  before.request_stop();
  auto untouched =
      extract_zip_safely_with_separator(archive, dir / "none", false, before.get_token());
  ASSERT_FALSE(untouched);
  EXPECT_EQ(untouched.error(), CoreError::cancelled("extraction"));
  EXPECT_TRUE(fs::is_empty(dir / "none"));

  const fs::path out = dir / "out";
  fs::create_directories(out);
  ASSERT_EQ(::mkfifo((out / "pipe").c_str(), 0600), 0);
  std::stop_source stop;
  std::optional<Result<std::vector<fs::path>>> result;
  std::jthread extraction(
      [&] { result = extract_zip_safely_with_separator(archive, out, false, stop.get_token()); });
  // Opening the reading end waits for the extraction to open the writing end.
  std::FILE* reader = std::fopen((out / "pipe").c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  stop.request_stop();
  std::string received;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, reader)) > 0;) {
    received.append(buffer, n);
  }
  std::fclose(reader);
  extraction.join();

  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error(), CoreError::cancelled("extraction"));
  EXPECT_EQ(read_file(out / "a.txt"), "first");
  // The blocks written before the stop was seen: none, one, or two when the extraction was
  // quicker than the request; never the whole entry.
  EXPECT_LE(received.size(), 2 * 65536u);
  EXPECT_EQ(received, big.substr(0, received.size()));
  EXPECT_FALSE(fs::exists(out / "c.txt"));
}

}  // namespace
}  // namespace qelmar
