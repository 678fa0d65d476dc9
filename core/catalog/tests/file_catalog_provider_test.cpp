/*
 * Loads catalogs from files in a temporary folder and checks which error kind comes out at which
 * stage. A path must lead to a regular file of bounded size, its bytes must be UTF-8, the text
 * must parse as a catalog, and the catalog must pass validation. Problems with the file or its
 * encoding give Io, syntax and shape give Json, and broken catalog rules give InvalidCatalog.
 */
#include "core/catalog/file_catalog_provider.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/catalog/document_limit.hpp"
#include "core/catalog/tests/catalog_fixtures.hpp"
#include "core/model/catalog_json.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

struct FileCase {
  const char* name;
  std::string content;
  ErrorKind kind;
};

TEST(FileCatalogProviderTest, ReadsParsesAndValidates) {
  test::TempDir dir;
  const auto good = dir.write("good.json", test::sample_catalog_text(2));
  auto catalog = FileCatalogProvider(good).load();
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(*catalog, test::sample_catalog(2));

  Catalog schema2 = test::sample_catalog(1);
  schema2.schema_version = 2;
  // One defect per case, so the expected kind names the stage that refuses it. The lone byte 0xE9
  // is Latin-1, not UTF-8, hence Io. A byte order mark is valid UTF-8 and gets as far as the
  // parser, hence Json. Schema 2 parses well and fails in validation.
  const FileCase cases[] = {
      {"latin1.json", "{\"schema_version\":1,\"items\":[],\"x\":\"caf\xE9\"}", ErrorKind::Io},
      {"bom.json", "\xEF\xBB\xBF" + test::sample_catalog_text(1), ErrorKind::Json},
      {"trailing.json", test::sample_catalog_text(1) + " x", ErrorKind::Json},
      {"array.json", "[]", ErrorKind::Json},
      {"schema2.json", to_json(schema2).dump(), ErrorKind::InvalidCatalog},
  };
  for (const auto& c : cases) {
    auto loaded = FileCatalogProvider(dir.write(c.name, c.content)).load();
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().kind(), c.kind) << c.name << ": " << loaded.error();
  }
  // Reads the file that the loop above wrote for the last case, so it has to stay after the loop.
  EXPECT_EQ(FileCatalogProvider(dir / "schema2.json").load().error().to_string(),
            "invalid catalog: unsupported schema version 2");
  // Trailing white space is fine.
  EXPECT_TRUE(
      FileCatalogProvider(dir.write("ws.json", test::sample_catalog_text(1) + "\n \t\n")).load());
}

TEST(FileCatalogProviderTest, MissingFileOrFolderIsIo) {
  test::TempDir dir;
  auto missing = FileCatalogProvider(dir / "missing.json").load();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            CoreError::io(std::make_error_code(std::errc::no_such_file_or_directory)));
  EXPECT_EQ(missing.error().to_string(), "No such file or directory");
  auto folder = FileCatalogProvider(dir.path()).load();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), ErrorKind::Io);
}

TEST(FileCatalogProviderTest, OnlyRegularFilesOfBoundedSizeAreRead) {
  test::TempDir dir;
  const auto fifo = dir / "catalog.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Neither would ever end: a FIFO without a writer blocks, /dev/zero never runs dry.
  for (const fs::path& source : {fifo, fs::path("/dev/zero")}) {
    // The type must be checked before reading starts, otherwise this call would hang instead of
    // failing. The message is compared in full because it names the path.
    auto loaded = FileCatalogProvider(source).load();
    ASSERT_FALSE(loaded) << source;
    EXPECT_EQ(loaded.error().to_string(), "not a regular file: " + source.string());
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Io);
  }

  // A sparse file one byte past the bound is refused before it is read.
  const auto huge = dir.write("huge.json", "");
  // Growing the file this way sets its size without writing 64 MiB of data.
  fs::resize_file(huge, kMaxDocumentBytes + 1);
  auto loaded = FileCatalogProvider(huge).load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().to_string(), "document too large (more than 64 MiB): " + huge.string());

  // A symbolic link to a catalog file is followed.
  const auto good = dir.write("good.json", test::sample_catalog_text(1));
  fs::create_symlink(good, dir / "link.json");
  EXPECT_TRUE(FileCatalogProvider(dir / "link.json").load());
}

}  // namespace
}  // namespace qelmar
