/*
 * Fixes the text forms of the state records: the JSON of installed records and download tasks,
 * compared as whole strings, the JSON arrays of the list columns, and the replacement of
 * ill-formed UTF-8 in paths. Installed records and list columns are read back too, with input that
 * the readers must refuse. Everything runs on values in memory, without a database.
 */
#include "core/state/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qelmar {
namespace {

TEST(RecordsJson, InstalledRecordKeysInOrderAndRoundTrip) {
  InstalledRecord record;
  record.item_id = "a";
  record.kind = PackageKind::Asset;
  record.version = "1";
  record.target_path = "/t";
  record.installed_paths = {"/t", "/t2"};
  record.backup_entries = {{"/t", "/.t.bak"}};
  record.installed_at_epoch = 42;
  record.previous_version = "0.9";

  const nlohmann::ordered_json value = to_json(record);
  // ordered_json keeps insertion order, so comparing the dumped text fixes the order of the keys
  // as well. The unset backup_path appears as null.
  EXPECT_EQ(value.dump(),
            R"({"item_id":"a","kind":"asset","version":"1","target_path":"/t","backup_path":null,)"
            R"("installed_paths":["/t","/t2"],)"
            R"("backup_entries":[{"original_path":"/t","backup_path":"/.t.bak","foreign":false}],)"
            R"("installed_at_epoch":42,"previous_version":"0.9"})");
  // A plain json object sorts its members by key, so reading must work whatever order the text
  // had.
  auto back = installed_record_from_json(nlohmann::json::parse(value.dump()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, record);
}

TEST(RecordsJson, DownloadTaskKeysInOrder) {
  DownloadTaskRecord record{"a@1", "a", "failed", 5, 10, "download failed: x", 99};
  const nlohmann::ordered_json value = to_json(record);
  EXPECT_EQ(
      value.dump(),
      R"({"task_id":"a@1","item_id":"a","status":"failed","downloaded_bytes":5,)"
      R"("total_bytes":10,"error":"download failed: x","updated_at_epoch":99,"mirror":null})");
  record.error.reset();
  EXPECT_TRUE(to_json(record)["error"].is_null());
}

TEST(RecordsJson, ListColumns) {
  EXPECT_EQ(installed_paths_to_column({"/a b", "/ü\t"}).value(), R"(["/a b","/ü\t"])");
  EXPECT_EQ(installed_paths_to_column({}).value(), "[]");
  EXPECT_EQ(backup_entries_to_column({{"/o", "/b"}, {"/u", "/v", true}}).value(),
            R"([{"original_path":"/o","backup_path":"/b","foreign":false},)"
            R"({"original_path":"/u","backup_path":"/v","foreign":true}])");
  // 0x80 is a continuation byte without a lead byte. A list column refuses such a path;
  // path_to_lossy_utf8 replaces the byte instead.
  EXPECT_EQ(installed_paths_to_column({"/x\x80"}).error(),
            CoreError::json("path contains invalid UTF-8 characters"));

  // Reading: extra members ignored, both members required, strings only.
  auto entries = backup_entries_from_column(R"([{"backup_path":"/b","x":1,"original_path":"/o"}])");
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(*entries, (std::vector<BackupEntry>{{"/o", "/b"}}));
  // Entries written before "foreign" existed read as not foreign; a present flag is kept.
  entries =
      backup_entries_from_column(R"([{"original_path":"/o","backup_path":"/b","foreign":true}])");
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_TRUE(entries->at(0).foreign);
  EXPECT_FALSE(
      backup_entries_from_column(R"([{"original_path":"/o","backup_path":"/b","foreign":1}])"));
  EXPECT_FALSE(backup_entries_from_column(R"([{"original_path":"/o"}])"));
  EXPECT_FALSE(backup_entries_from_column(R"([{"original_path":"/o","backup_path":null}])"));
  EXPECT_FALSE(installed_paths_from_column(R"(["/a",null])"));
  EXPECT_FALSE(installed_paths_from_column(R"("/a")"));
}

TEST(RecordsJson, LossyPathText) {
  EXPECT_EQ(path_to_lossy_utf8("/ok/素材"), "/ok/素材");
  // Each ill-formed sequence (maximal subpart) becomes one U+FFFD.
  EXPECT_EQ(path_to_lossy_utf8("a\xff\xfe"
                               "b"),
            "a\uFFFD\uFFFDb");
  // E2 82 begins a three-byte sequence that 'b' breaks off, so both bytes give one U+FFFD. The
  // literal is split because 'b' is a hex digit and would join the \x82 escape.
  EXPECT_EQ(path_to_lossy_utf8("a\xe2\x82"
                               "b"),
            "a\uFFFDb");
  // ED may not be followed by A0, so each of the three bytes is ill-formed by itself.
  EXPECT_EQ(path_to_lossy_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate
  EXPECT_EQ(path_to_lossy_utf8("\xf0\x9f\x98"), "\uFFFD");
}

}  // namespace
}  // namespace qelmar
