#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/install/activation.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

// A rename keeps a file's identity; a file that the system gives the inode number of a deleted
// one is other content. ext4 hands a freed inode number out again at once, as a user deleting a
// plugin's file and saving one of their own would meet it.
TEST(ContentIdTest, ARenameKeepsItAndAReusedInodeNumberDoesNot) {
  test::TempDir dir;
  const fs::path first = dir.write("a.rb", "ours");
  const auto id = content_id(first);
  ASSERT_TRUE(id);
  struct stat info {};
  ASSERT_EQ(::lstat(first.c_str(), &info), 0);
  EXPECT_EQ(id->device, static_cast<std::uint64_t>(info.st_dev));
  EXPECT_EQ(id->inode, static_cast<std::uint64_t>(info.st_ino));

  const fs::path moved = dir / "moved.rb";
  fs::rename(first, moved);
  EXPECT_TRUE(holds_content(moved, id));
  EXPECT_FALSE(holds_content(first, id));
  if (!id->birth_ns) GTEST_SKIP() << "this file system keeps no birth times";

  fs::remove(moved);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path other = dir.write("user-" + std::to_string(attempt) + ".rb", "the user's");
    const auto other_id = content_id(other);
    ASSERT_TRUE(other_id);
    if (other_id->inode == id->inode) {
      EXPECT_FALSE(holds_content(other, id));
      EXPECT_NE(*other_id, *id);
      return;
    }
    fs::remove(other);
  }
  GTEST_SKIP() << "the file system gave no new file the freed inode number";
}

// The stored shapes: the current one keeps the birth time; identities stored before it was
// recorded read, and device and inode alone decide for them.
TEST(ContentIdTest, StoredShapesReadBackAndOlderOnesCompareWithoutTheBirthTime) {
  const ContentId id{7, 42, 1'700'000'000'123'456'789};
  const auto stored = content_id_to_json(id);
  EXPECT_EQ(stored.dump(), R"({"device":7,"inode":42,"birth_ns":1700000000123456789})");
  const auto back = content_id_from_json(nlohmann::json::parse(stored.dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->birth_ns, id.birth_ns);

  for (const char* older : {R"({"device":7,"inode":42})", "[7,42]"}) {
    SCOPED_TRACE(older);
    const auto read = content_id_from_json(nlohmann::json::parse(older));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->birth_ns);
    EXPECT_EQ(*read, id);
  }
  EXPECT_NE((ContentId{7, 42, 1}), id);
  EXPECT_NE((ContentId{7, 43}), id);
  EXPECT_FALSE(
      content_id_from_json(nlohmann::json::parse(R"({"device":7,"inode":42,"birth_ns":"x"})")));
}

}  // namespace
}  // namespace qelmar
