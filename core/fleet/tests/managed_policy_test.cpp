/*
 * Builds property lists in memory with libplist, writes them to a temporary directory and reads
 * them back through read_managed_policy. One test sets all the known keys and checks each value in
 * both encodings; the other checks that a missing file gives no policy and that one bad key
 * refuses the whole file. Containers take over the nodes put into them, so only each root is held
 * in a Plist and frees its tree.
 */
#include "core/fleet/managed_policy.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <memory>

#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

// plist_free releases a node with everything below it. Wrapping a child that already sits in a
// container would free it twice.
struct PlistDeleter {
  void operator()(plist_t node) const noexcept { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

// The caller receives one unowned array and must either put it into a container or free it.
plist_t texts(std::initializer_list<const char*> values) {
  plist_t array = plist_new_array();
  for (const char* value : values) plist_array_append_item(array, plist_new_string(value));
  return array;
}

constexpr std::string_view kStudioKey = "RWSpli3m5nAqs5RamvDUeIVJLJLd6M0E0HDbxzzRcoKTPbCc/8BM2387";

// CatalogSources with one studio catalog; with no `key`, the entry lacks its Key.
plist_t studio_sources(const char* name, bool key = true) {
  plist_t source = plist_new_dict();
  plist_dict_set_item(source, "Name", plist_new_string(name));
  plist_dict_set_item(source, "URL", plist_new_string("https://studio.example/c.json"));
  // The copy into a std::string supplies the terminating zero that c_str needs and a string_view
  // does not promise.
  if (key) plist_dict_set_item(source, "Key", plist_new_string(std::string(kStudioKey).c_str()));
  plist_t list = plist_new_array();
  plist_array_append_item(list, source);
  return list;
}

// Writes `root` as XML (or binary) with libplist, as a management system would push it.
fs::path write_plist(const qelmar::test::TempDir& dir, plist_t root, bool binary) {
  // libplist allocates the buffer and sets the length, and the buffer must be freed here. The root
  // stays with the caller, so the same tree can be written twice.
  char* data = nullptr;
  std::uint32_t length = 0;
  if (binary) {
    plist_to_bin(root, &data, &length);
  } else {
    plist_to_xml(root, &data, &length);
  }
  // The length is passed along because a binary property list may contain zero bytes, which would
  // cut a plain C string short.
  auto path = dir.write(binary ? "policy.bin.plist" : "policy.plist", {data, length});
  std::free(data);  // NOLINT(cppcoreguidelines-no-malloc)
  return path;
}

TEST(ManagedPolicyTest, ReadsEveryKeyFromXmlAndBinaryPropertyLists) {
  qelmar::test::TempDir dir;
  Plist root(plist_new_dict());
  plist_dict_set_item(root.get(), "DesiredStateFile", plist_new_string("/etc/studio/qelmar.json"));
  plist_t desired = plist_new_dict();
  plist_t items = plist_new_array();
  plist_t wood = plist_new_dict();
  plist_dict_set_item(wood, "id", plist_new_string("wood"));
  plist_dict_set_item(wood, "version", plist_new_string("1.0.0"));
  plist_array_append_item(items, wood);
  plist_dict_set_item(desired, "items", items);
  plist_dict_set_item(root.get(), "DesiredState", desired);
  plist_dict_set_item(root.get(), "CatalogSources", studio_sources("studio-a"));
  plist_dict_set_item(root.get(), "AllowUserSources", plist_new_bool(0));
  plist_dict_set_item(root.get(), "Mirrors", texts({"https://mirror.example/"}));
  plist_dict_set_item(root.get(), "DisableSelfUpdate", plist_new_bool(1));
  plist_dict_set_item(root.get(), "BlockedItems", texts({"bricks", "stone"}));
  // Enabled is left out on purpose: the policy read back is expected to have enabled true, so a
  // dictionary without that key turns updates on.
  plist_t automatic = plist_new_dict();
  plist_dict_set_item(automatic, "At", plist_new_string("03:30"));
  plist_dict_set_item(automatic, "CooldownHours", plist_new_uint(48));
  plist_dict_set_item(root.get(), "AutoUpdate", automatic);
  // An unknown key must neither fail the read nor be counted among the managed keys below.
  plist_dict_set_item(root.get(), "SomethingElse", plist_new_uint(1));

  for (const bool binary : {false, true}) {
    auto policy = read_managed_policy(write_plist(dir, root.get(), binary));
    ASSERT_TRUE(policy) << policy.error();
    // There are two layers: the result says whether reading worked, the optional inside it whether
    // there was a policy at all.
    ASSERT_TRUE(policy->has_value());
    const ManagedPolicy& p = **policy;
    EXPECT_EQ(p.desired_state_file, fs::path("/etc/studio/qelmar.json"));
    EXPECT_EQ((*p.desired_state)["items"][0]["version"], "1.0.0");
    EXPECT_EQ(p.catalog_sources,
              (std::vector<PolicyCatalogSource>{
                  {"studio-a", "https://studio.example/c.json", std::string(kStudioKey)}}));
    // Comparing the optional with false also fails when the key was not read, so unset and false
    // are told apart.
    EXPECT_EQ(p.allow_user_sources, false);
    EXPECT_EQ(p.mirrors, std::vector<std::string>{"https://mirror.example/"});
    EXPECT_EQ(p.disable_self_update, true);
    EXPECT_TRUE(p.blocks("stone"));
    EXPECT_FALSE(p.blocks("wood"));
    EXPECT_EQ(p.auto_update, (AutoUpdatePolicy{true, "03:30", 48}));
    EXPECT_EQ(p.managed_keys().size(), 8u);
  }
}

TEST(ManagedPolicyTest, NoFileIsNoPolicyAndAMalformedOneIsRefusedWhole) {
  qelmar::test::TempDir dir;
  auto none = read_managed_policy(dir / "missing.plist");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());

  // The text breaks off inside a key, so it exists but cannot be parsed; unlike a missing file,
  // that is an error.
  auto garbage = read_managed_policy(dir.write("garbage.plist", "<plist><dict><key>x"));
  EXPECT_FALSE(garbage);

  Plist root(plist_new_dict());
  // A valid key stands beside the wrong one to show that it does not get through alone.
  plist_dict_set_item(root.get(), "DisableSelfUpdate", plist_new_bool(1));
  plist_dict_set_item(root.get(), "BlockedItems", plist_new_string("bricks"));
  auto wrong_type = read_managed_policy(write_plist(dir, root.get(), false));
  ASSERT_FALSE(wrong_type);
  EXPECT_NE(wrong_type.error().to_string().find("BlockedItems"), std::string::npos)
      << wrong_type.error();

  // A studio catalog without its key, or with a name that is a path, refuses the whole policy.
  for (plist_t sources : {studio_sources("studio-a", false), studio_sources("../up"),
                          texts({"https://studio.example/c.json"})}) {
    // The dictionary takes over the list, and both are freed at the end of each turn. The third
    // list holds a text where a dictionary is expected.
    Plist unsigned_source(plist_new_dict());
    plist_dict_set_item(unsigned_source.get(), "CatalogSources", sources);
    auto no_key = read_managed_policy(write_plist(dir, unsigned_source.get(), false));
    ASSERT_FALSE(no_key);
    EXPECT_NE(no_key.error().to_string().find("CatalogSources"), std::string::npos);
  }

  Plist bad_time(plist_new_dict());
  plist_t automatic = plist_new_dict();
  // The form HH:MM is right but hour 25 does not exist, so this case tests the range and not just
  // the shape.
  plist_dict_set_item(automatic, "At", plist_new_string("25:00"));
  plist_dict_set_item(bad_time.get(), "AutoUpdate", automatic);
  auto refused = read_managed_policy(write_plist(dir, bad_time.get(), false));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("AutoUpdate.At"), std::string::npos);
}

}  // namespace
}  // namespace qelmar
