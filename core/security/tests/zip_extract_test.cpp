#include "core/security/zip_extract.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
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

  EXPECT_EQ(junk.error().to_string().rfind("damaged package: ", 0), 0u) << junk.error();

  // A file where a folder must go: the text names the entry and the path.
  make_zip(archive_path, {{"blocker", "file"}, {"blocker/inner.txt", "x"}});
  auto blocked = extract_zip_safely_with_separator(archive_path, out, false);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), ErrorKind::Io);
  EXPECT_EQ(blocked.error().to_string(),
            "cannot create the folder for archive entry 'blocker/inner.txt' at " +
                (out / "blocker").string() + ": " + blocked.error().code().message());

  // A folder where a file must go.
  fs::remove_all(out);
  fs::create_directories(out / "taken.txt");
  make_zip(archive_path, {{"taken.txt", "x"}});
  auto taken = extract_zip_safely_with_separator(archive_path, out, false);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().to_string(), "cannot create the file for archive entry 'taken.txt' at " +
                                           (out / "taken.txt").string() + ": Is a directory");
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
  EXPECT_EQ(files.error().to_string(),
            "damaged package: archive entry 'data.txt' cannot be read: CRC error");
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

// Little-endian fields of the archive's records, for archives altered by hand below.
std::uint32_t get32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}
void put16(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 2; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An archive of one entry split into its parts: local header and data, central directory, end.
struct OneEntryArchive {
  std::string body;       // local header and data
  std::string directory;  // the one directory record
  std::string end;        // the end record

  explicit OneEntryArchive(const std::string& bytes) {
    const std::size_t end_at = bytes.size() - 22;
    const std::uint32_t directory_at = get32(bytes, end_at + 16);
    body = bytes.substr(0, directory_at);
    directory = bytes.substr(directory_at, end_at - directory_at);
    end = bytes.substr(end_at);
  }
  // The archive with these directory records.
  std::string with(const std::vector<std::string>& records) const {
    std::string joined;
    for (const auto& record : records) joined += record;
    std::string tail = end;
    put16(tail, 8, static_cast<std::uint32_t>(records.size()));
    put16(tail, 10, static_cast<std::uint32_t>(records.size()));
    put32(tail, 12, static_cast<std::uint32_t>(joined.size()));
    return body + joined + tail;
  }
};

// The classic way to expand a small file enormously: several directory records pointing at the
// same compressed data. Also a record whose data reaches into the directory.
TEST_F(ZipExtractTest, RefusesEntriesThatShareBytes) {
  make_zip(archive_path, {{"a.txt", std::string(1 << 20, 'z')}});
  const OneEntryArchive parts(read_file(archive_path));
  std::string twin = parts.directory;
  twin.replace(46, 5, "b.txt");  // same length, same local header
  std::string reaching = parts.directory;
  put32(reaching, 20, get32(reaching, 20) + 10);  // compressed size

  struct Case {
    const char* label;
    std::string bytes;
    std::string detail;
  };
  const Case cases[] = {
      {"two records, one entry", parts.with({parts.directory, twin}),
       "archive entries overlap: a.txt and b.txt"},
      {"data reaching into the directory", parts.with({reaching}),
       "archive entry overlaps the central directory: a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(out);
    test::write_file(archive_path, c.bytes);
    auto files = extract_zip_safely_with_separator(archive_path, out, false);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), CoreError::security_violation(c.detail));
    EXPECT_TRUE(fs::is_empty(out));  // refused before anything is written
  }

  // The unaltered archive extracts.
  test::write_file(archive_path, parts.with({parts.directory}));
  EXPECT_TRUE(extract_zip_safely_with_separator(archive_path, out, false));
}

TEST_F(ZipExtractTest, RefusesAnArchiveWithASecondDirectory) {
  make_zip(archive_path, {{"a.txt", "a"}});
  std::string bytes = read_file(archive_path);
  // A comment that is itself an end record pointing at the same directory.
  const std::string end = bytes.substr(bytes.size() - 22);
  put16(bytes, bytes.size() - 2, 22);
  bytes += end;
  test::write_file(archive_path, bytes);
  auto files = extract_zip_safely_with_separator(archive_path, out, false);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().kind(), ErrorKind::Zip);
  EXPECT_EQ(files.error().to_string(), "damaged package: more than one central directory");
}

TEST_F(ZipExtractTest, StopsAnEntryThatGrowsPastItsDeclaredSize) {
  make_zip(archive_path, {{"a.txt", std::string(1 << 20, 'z')}});
  std::string bytes = read_file(archive_path);
  // Declare 1,000 bytes in the local header and in the directory record; the data and its
  // checksum stay those of the whole megabyte.
  put32(bytes, 22, 1000);
  put32(bytes, get32(bytes, bytes.size() - 22 + 16) + 24, 1000);
  test::write_file(archive_path, bytes);
  auto files = extract_zip_safely_with_separator(archive_path, out, false);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error(), CoreError::security_violation(
                               "archive entry grows past its declared size of 1000 bytes: a.txt"));
  EXPECT_LE(fs::file_size(out / "a.txt"), 1000u);
}

// Entries are read, inflated and checked block by block; what libzip's reader refuses is
// refused in its words, and the intact entry (spanning several blocks of data in and out) reads
// back whole.
TEST_F(ZipExtractTest, DamagedEntryDataFailsAsTheReaderSays) {
  std::string content;
  std::uint32_t seed = 7;
  while (content.size() < 400000) {  // compresses to a few blocks of data
    seed = seed * 1103515245 + 12345;
    content += static_cast<char>('a' + (seed >> 16) % 26);
  }
  make_zip(archive_path, {{"a.txt", content}});
  const std::string intact = read_file(archive_path);
  const std::size_t directory = get32(intact, intact.size() - 22 + 16);
  const std::size_t data = 30 + 5 + (get32(intact, 28) & 0xFFFF);
  // Sets a field of the local header (at `local`) and of the directory record (at `record`).
  auto with_field = [&](std::size_t local, std::size_t record, std::uint32_t value) {
    std::string bytes = intact;
    put32(bytes, local, value);
    put32(bytes, directory + record, value);
    return bytes;
  };
  std::string bad_block = intact;
  bad_block[data] = static_cast<char>(bad_block[data] | 0x06);  // a block type that does not exist

  struct Case {
    const char* label;
    std::string bytes;
    std::string why;  // empty: the entry reads back whole
  };
  const Case cases[] = {
      {"intact", intact, ""},
      {"another CRC-32 stored", with_field(14, 16, get32(intact, 14) ^ 1), "CRC error"},
      {"invalid compressed data", bad_block, "Compressed data invalid"},
      {"compressed data cut short", with_field(18, 20, get32(intact, 18) - 100),
       "Compressed data invalid"},
      {"declared larger than the data", with_field(22, 24, 500000), "Zip archive inconsistent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(out);
    test::write_file(archive_path, c.bytes);
    auto files = extract_zip_safely_with_separator(archive_path, out, false);
    if (c.why.empty()) {
      ASSERT_TRUE(files) << files.error();
      EXPECT_EQ(read_file(out / "a.txt"), content);
    } else {
      ASSERT_FALSE(files);
      EXPECT_EQ(files.error().kind(), ErrorKind::Io);
      EXPECT_EQ(files.error().to_string(),
                "damaged package: archive entry 'a.txt' cannot be read: " + c.why);
    }
  }
}

// Entries of methods other than Deflate go through libzip's own reader.
TEST_F(ZipExtractTest, OtherMethodsAreReadByLibzip) {
  if (!zip_compression_method_supported(ZIP_CM_BZIP2, 1)) {
    GTEST_SKIP() << "this libzip cannot write bzip2 entries";
  }
  const std::string content(100000, 'b');
  make_zip(archive_path, {{"b.txt", content}});
  zip_t* archive = zip_open(archive_path.c_str(), 0, nullptr);
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(zip_set_file_compression(archive, 0, ZIP_CM_BZIP2, 0), 0);
  ASSERT_EQ(zip_close(archive), 0);
  archive = zip_open(archive_path.c_str(), ZIP_RDONLY, nullptr);
  ASSERT_NE(archive, nullptr);
  zip_stat_t stat;
  ASSERT_EQ(zip_stat_index(archive, 0, 0, &stat), 0);
  zip_discard(archive);
  ASSERT_EQ(stat.comp_method, ZIP_CM_BZIP2);
  auto files = extract_zip_safely_with_separator(archive_path, out, false);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(read_file(out / "b.txt"), content);
}

// A small file system of its own, mounted for the test (root only).
class SmallVolume {
 public:
  explicit SmallVolume(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=4m") == 0) {
      mounted_ = true;
    } else {
      reason_ =
          std::string("cannot mount a 4 MiB tmpfs here: ") + std::generic_category().message(errno);
    }
  }
  ~SmallVolume() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string reason_;
};

TEST_F(ZipExtractTest, DeclaredSizesMustFitTheVolumesFilled) {
  const fs::path small = dir / "small";
  SmallVolume volume(small);
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();

  // 64 MiB of zeros compress to little; the declared sizes are what count.
  make_zip(archive_path, {{"big.bin", std::string(32 << 20, '\0')},
                          {"more/big.bin", std::string(32 << 20, '\0')}});
  ASSERT_LT(fs::file_size(archive_path), 1u << 20);
  auto refused = extract_zip_safely_with_separator(archive_path, small / "out", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
  EXPECT_EQ(refused.error().code(), std::errc::no_space_on_device);
  const std::string text = refused.error().to_string();
  EXPECT_EQ(text.rfind("not enough disk space: 66.0 MiB (69214208 bytes) needed, ", 0), 0u) << text;
  EXPECT_NE(text.find(" free at " + (small / "out").string()), std::string::npos) << text;
  EXPECT_TRUE(fs::is_empty(small / "out"));

  // Extracted elsewhere, but the content goes to the small volume afterwards: refused too.
  auto later = extract_zip_safely_with_separator(archive_path, out, false, {small / "target"});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().code(), std::errc::no_space_on_device);
  EXPECT_NE(later.error().to_string().find(" free at " + (small / "target").string()),
            std::string::npos);

  // What fits is extracted.
  make_zip(archive_path, {{"fits.bin", std::string(512 << 10, 'f')}});
  auto fits = extract_zip_safely_with_separator(archive_path, small / "out", false, {small});
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fs::file_size(small / "out" / "fits.bin"), 512u << 10);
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
      extract_zip_safely_with_separator(archive, dir / "none", false, {}, before.get_token());
  ASSERT_FALSE(untouched);
  EXPECT_EQ(untouched.error(), CoreError::cancelled("extraction"));
  EXPECT_TRUE(fs::is_empty(dir / "none"));

  const fs::path out = dir / "out";
  fs::create_directories(out);
  ASSERT_EQ(::mkfifo((out / "pipe").c_str(), 0600), 0);
  std::stop_source stop;
  std::optional<Result<std::vector<fs::path>>> result;
  std::jthread extraction([&] {
    result = extract_zip_safely_with_separator(archive, out, false, {}, stop.get_token());
  });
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

namespace qelmar {
namespace {

// Keeps what the extraction's observer is shown, as "begun", the bytes and "done" of each file,
// and can fail at its n-th block.
class RecordingObserver final : public ExtractionObserver {
 public:
  struct File {
    fs::path begun{};
    std::string bytes{};
    std::size_t blocks = 0;
    std::optional<std::uint64_t> done{};
  };

  explicit RecordingObserver(std::size_t fail_at_block = 0) : fail_at_block_(fail_at_block) {}

  Result<void> file_begun(const fs::path& path) override {
    files.push_back({.begun = path});
    return {};
  }
  Result<void> file_bytes(std::string_view bytes) override {
    ++blocks;
    if (blocks == fail_at_block_)
      return fail(CoreError::io(std::make_error_code(std::errc::io_error), "observer failed"));
    files.back().bytes.append(bytes);
    ++files.back().blocks;
    return {};
  }
  Result<void> file_done(const fs::path& path, std::uint64_t size) override {
    if (path != files.back().begun) return fail(CoreError::state("done for another file"));
    files.back().done = size;
    return {};
  }

  std::vector<File> files;
  std::size_t blocks = 0;

 private:
  std::size_t fail_at_block_;
};

// Bytes that differ from block to block, so that a block handed over twice, out of order or
// overwritten before it was seen shows.
std::string varied(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

// The observer sees exactly the bytes written to each file, in order: an empty file, files of
// many blocks (more than the blocks in flight at once), compressed and stored, and a file of
// exactly one block.
TEST(ZipExtractObserverTest, TheObserverSeesEveryFileAndExactlyItsBytes) {
  test::TempDir dir;
  const fs::path archive = dir / "pkg.zip";
  const std::vector<EntrySpec> entries{
      {.name = "empty.bin", .content = ""},
      {.name = "dir/", .content = ""},
      {.name = "dir/many.bin", .content = varied(9 * 65536 + 17)},
      {.name = "stored.bin", .content = varied(6 * 65536 + 1), .stored = true},
      {.name = "one.bin", .content = varied(65536), .stored = true},
      {.name = "text.txt", .content = std::string(700000, 't')}};
  make_zip(archive, entries);

  RecordingObserver observer;
  const fs::path out = dir / "out";
  auto written = extract_zip_safely_with_separator(archive, out, false, {}, {}, &observer);
  ASSERT_TRUE(written) << written.error().to_string();
  ASSERT_EQ(observer.files.size(), 5u);
  std::size_t at = 0;
  for (const auto& spec : entries) {
    if (spec.name.back() == '/') continue;
    const auto& seen = observer.files[at++];
    SCOPED_TRACE(spec.name);
    EXPECT_EQ(seen.begun, out / spec.name);
    EXPECT_TRUE(seen.bytes == spec.content);
    EXPECT_TRUE(read_file(out / spec.name) == spec.content);
    EXPECT_EQ(seen.done, spec.content.size());
  }
  EXPECT_EQ(observer.files[0].blocks, 0u);
  EXPECT_EQ(observer.files[3].blocks, 1u);
}

// The observer's failure in the middle of an entry ends the extraction with that failure; the
// observer sees nothing afterwards and no later entry is written.
TEST(ZipExtractObserverTest, TheObserversFailureMidEntryEndsTheExtraction) {
  test::TempDir dir;
  const fs::path archive = dir / "pkg.zip";
  const std::string big = varied(64 * 65536);
  make_zip(archive, {{.name = "first.txt", .content = "first"},
                     {.name = "big.bin", .content = big, .stored = true},
                     {.name = "last.txt", .content = "last"}});
  RecordingObserver observer(4);
  const fs::path out = dir / "out";
  auto written = extract_zip_safely_with_separator(archive, out, false, {}, {}, &observer);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(),
            CoreError::io(std::make_error_code(std::errc::io_error), "observer failed"));
  EXPECT_EQ(observer.blocks, 4u);
  ASSERT_EQ(observer.files.size(), 2u);
  EXPECT_EQ(observer.files[0].done, 5u);
  EXPECT_TRUE(big.starts_with(observer.files[1].bytes));
  EXPECT_LT(observer.files[1].bytes.size(), big.size());
  EXPECT_FALSE(observer.files[1].done);
  EXPECT_FALSE(fs::exists(out / "last.txt"));
}

}  // namespace
}  // namespace qelmar
