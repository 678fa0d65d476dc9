// The unpacking of an update archive: names judged by the rules of safe_join, links judged
// through the tree as it is unpacked, and names compared as a case-insensitive volume compares
// them.

#include "core/update/update_archive.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/update/tests/update_fixtures.hpp"
#include "core/update/unpacked_tree.hpp"
#include "core/update/utf8_names.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;
using Type = TarEntry::Type;

TEST(UpdateArchive, UnpacksTheOneTopLevelFolder) {
  test::TempDir folder;
  // The names are written with and without "./", and both spellings must end up in the same
  // folder.
  const auto archive = test::make_tar_gz({{"./Q.app", Type::Folder, ""},
                                          {"./Q.app/Contents/MacOS/q", Type::File, "program", 0755},
                                          {"Q.app/Contents/Current", Type::Symlink, "MacOS"}});
  auto survey = survey_update_archive(archive);
  ASSERT_TRUE(survey) << survey.error();
  // The survey counts the three archive entries, link and folder included, and the 7 bytes of
  // "program". The listing below has five paths because Contents and Contents/MacOS have no
  // entries of their own and are created for the file.
  EXPECT_EQ(survey->entries, 3U);
  EXPECT_EQ(survey->total_bytes, 7U);
  auto top = unpack_update_archive(archive, folder.path());
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->filename(), "Q.app");
  EXPECT_EQ(test::listing(folder.path()),
            (std::vector<std::string>{"Q.app", "Q.app/Contents", "Q.app/Contents/Current -> MacOS",
                                      "Q.app/Contents/MacOS", "Q.app/Contents/MacOS/q =program"}));
}

TEST(UpdateArchive, RefusesTheNamesSafeJoinRefusesBeforeWritingThem) {
  struct Case {
    std::string name;
    std::string detail;
  };
  // "Q.app/.." stays within the unpacking folder only by naming that folder itself, and is refused
  // as leaving it. The backslash rows are refused whether or not the path would climb out.
  const Case cases[] = {
      {"/tmp/absolute-qelmar-update", "the update archive holds an absolute path: "},
      {"Q.app/../../escaped", "the update archive holds a path that leaves its folder: "},
      {"Q.app/..", "the update archive holds a path that leaves its folder: "},
      // A backslash is a separator to some tools and a letter to others.
      {"Q.app\\..\\..\\escaped", "the update archive holds an ambiguous path: "},
      {"Q.app/Contents\\MacOS", "the update archive holds an ambiguous path: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps files of an earlier case out of the listing.
    test::TempDir folder;
    const auto archive =
        test::make_tar_gz({{"Q.app/ok", Type::File, "first"}, {c.name, Type::File, "bad"}});
    auto top = unpack_update_archive(archive, folder.path());
    ASSERT_FALSE(top);
    // The message ends with the name exactly as the archive spells it, not in a normalised form.
    EXPECT_EQ(top.error(), CoreError::security_violation(c.detail + c.name));
    // The entries before it were written, the refused one was not.
    EXPECT_EQ(test::listing(folder.path()), (std::vector<std::string>{"Q.app", "Q.app/ok =first"}));
  }
  // The same names are refused as the target of a hard link.
  test::TempDir folder;
  // The link's own name is acceptable, so the refusal can only come from its target.
  auto linked = unpack_update_archive(
      test::make_tar_gz({{"Q.app/a", Type::File, "x"}, {"Q.app/b", Type::Hardlink, "Q.app\\a"}}),
      folder.path());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(),
            CoreError::security_violation("the update archive holds an ambiguous path: Q.app\\a"));
}

TEST(UpdateArchive, UnreadableBytesAreAnInstallFailure) {
  test::TempDir folder;
  auto top = unpack_update_archive("not an archive at all", folder.path());
  ASSERT_FALSE(top);
  // Damaged input has a different error kind from the security violations raised for bad names.
  // Only the beginning of the detail is pinned.
  EXPECT_EQ(top.error().kind(), ErrorKind::InstallFailed);
  EXPECT_TRUE(top.error().detail().starts_with("cannot read the update archive: ")) << top.error();
}

TEST(NameFolding, FoldsLettersOfAnyScript) {
  // Folding leaves "ß" and characters without case unchanged. The last literal is split because a
  // hex escape takes as many hex digits as follow, so "\xfe" directly before "AB" would swallow
  // both letters.
  const std::pair<std::string, std::string> cases[] = {
      {"Contents", "contents"},
      {"Qelmar管理器.App", "qelmar管理器.app"},
      {"ÄÖÜ-Straße", "äöü-straße"},
      {"ΣΟΦΙΑ", "σοφια"},
      {"\xff\xfe"
       "AB",
       "\xff\xfe"
       "ab"},  // not UTF-8: letters of ASCII only
  };
  for (const auto& [name, folded] : cases) EXPECT_EQ(fold_name(name), folded) << name;
}

TEST(NameFolding, LinksMustLeadToTheSamePlaceWithCaseFolded) {
  using Kind = UnpackedTree::Kind;
  using NameCase = UnpackedTree::NameCase;
  struct Entry {
    std::string path;
    Kind kind;
    std::string target;
  };
  struct Case {
    const char* what;
    NameCase volume;
    std::vector<Entry> entries;  // the last one is the link judged
    bool accepted;
  };
  // In the first row d leads to Q.app itself. Once D is folded to d, "D/.." climbs from Q.app to
  // its parent and leaves the bundle, even though a case-sensitive volume would see two names. In
  // the third row x means Q.app/C/D/MacOS as spelled but Q.app/MacOS when folded; both lie inside,
  // yet the difference alone is enough to refuse it.
  const Case cases[] = {
      {"d and D are one entry: x leaves the bundle",
       NameCase::Sensitive,
       {{"Q.app/d", Kind::Link, "."}, {"Q.app/x", Kind::Link, "D/.."}},
       false},
      {"the same on an insensitive volume",
       NameCase::Insensitive,
       {{"Q.app/d", Kind::Link, "."}, {"Q.app/x", Kind::Link, "D/.."}},
       false},
      {"inside either way, but elsewhere with case folded",
       NameCase::Sensitive,
       {{"Q.app/C/d", Kind::Link, ".."}, {"Q.app/C/x", Kind::Link, "D/MacOS"}},
       false},
      {"letters outside ASCII fold too",
       NameCase::Sensitive,
       {{"Q.app/ä", Kind::Link, "."}, {"Q.app/x", Kind::Link, "Ä/.."}},
       false},
      {"two entries that only case tells apart make a path through them ambiguous",
       NameCase::Sensitive,
       {{"Q.app/C/a", Kind::File, ""},
        {"Q.app/C/A", Kind::Link, "."},
        {"Q.app/C/x", Kind::Link, "a"}},
       false},
      {"a framework's links",
       NameCase::Sensitive,
       {{"Q.app/F/Versions/A/F", Kind::File, ""},
        {"Q.app/F/Versions/Current", Kind::Link, "A"},
        {"Q.app/F/F", Kind::Link, "Versions/Current/F"}},
       true},
      {"the same spelled in other case, on an insensitive volume",
       NameCase::Insensitive,
       {{"Q.app/F/Versions/A/F", Kind::File, ""},
        {"Q.app/F/versions/current", Kind::Link, "A"},
        {"Q.app/F/F", Kind::Link, "VERSIONS/Current/f"}},
       true},
      {"a link up and over",
       NameCase::Sensitive,
       {{"Q.app/Frameworks/Lib", Kind::File, ""},
        {"Q.app/MacOS/lib", Kind::Link, "../Frameworks/Lib"}},
       true},
  };
  // Cuts a path at each slash without any normalising, so the table must use plain relative paths;
  // a doubled slash would give an empty part.
  auto split = [](const std::string& text) {
    EntryPath path;
    std::stringstream parts(text);
    for (std::string part; std::getline(parts, part, '/');) path.push_back(part);
    return path;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnpackedTree tree(c.volume);
    // Adds everything except the last entry, so the link is judged against a tree that does not
    // hold it yet.
    for (std::size_t i = 0; i + 1 < c.entries.size(); ++i) {
      const auto& e = c.entries[i];
      ASSERT_TRUE(tree.add(split(e.path), e.kind, e.target));
    }
    const auto& link = c.entries.back();
    // The link is judged twice. link_stays_inside gives its answer before the link is added; add
    // then takes the link even when that answer was no, and first_escaping_link must reach the
    // same verdict from the finished tree.
    EXPECT_EQ(tree.link_stays_inside(split(link.path), link.target), c.accepted);
    ASSERT_TRUE(tree.add(split(link.path), link.kind, link.target));
    EXPECT_EQ(tree.first_escaping_link().has_value(), !c.accepted);
  }

  // Names that only case tells apart are one path on an insensitive volume.
  UnpackedTree insensitive(NameCase::Insensitive);
  ASSERT_TRUE(insensitive.add({"Q.app", "Info.plist"}, Kind::File));
  auto twice = insensitive.add({"Q.app", "INFO.plist"}, Kind::File);
  ASSERT_FALSE(twice);
  // The message carries the second spelling, the one that collided, not the one stored first.
  EXPECT_EQ(twice.error(), CoreError::security_violation(
                               "the update archive holds a path twice: Q.app/INFO.plist"));
  // With case-sensitive names both files may exist side by side. Only a link whose path runs
  // through such a pair is refused, as in the ambiguous row of the table.
  UnpackedTree sensitive(NameCase::Sensitive);
  ASSERT_TRUE(sensitive.add({"Q.app", "Info.plist"}, Kind::File));
  EXPECT_TRUE(sensitive.add({"Q.app", "INFO.plist"}, Kind::File));
}

}  // namespace
}  // namespace qelmar
