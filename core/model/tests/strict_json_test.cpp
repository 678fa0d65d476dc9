/*
 * Exercises the strict JSON reader and writer directly, below the catalog schema. One test walks a
 * folder of peer documents and takes the expected outcome from the file names; the others use
 * short texts built in place. They share only a file-reading helper and can run in any order.
 */
#include "core/model/strict_json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace qelmar {
namespace {

namespace fs = std::filesystem;

// Binary mode hands the bytes to the parser unchanged, line ends included.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The peer suite: every y_ document is accepted (except the repeated-key ones, which this reader
// refuses on purpose) and every n_ document is rejected. i_ documents are left to the parser.
TEST(StrictJson, PeerSuiteAcceptsValidAndRejectsInvalidDocuments) {
  const fs::path folder = fs::path(QELMAR_PEER_DIR) / "JSONTestSuite" / "test_parsing";
  std::error_code ec;
  // The error_code overload returns false for a missing folder instead of throwing, so the test is
  // skipped, not failed.
  if (!fs::is_directory(folder, ec)) {
    GTEST_SKIP() << "peer suite not found at " << folder << "; JSON conformance not checked";
  }
  int accepted = 0, rejected = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".json")) continue;
    const bool want_accept = name.starts_with("y_") && !name.starts_with("y_object_duplicated_key");
    const bool want_reject = name.starts_with("n_") || name.starts_with("y_object_duplicated_key");
    if (!want_accept && !want_reject) continue;
    const auto result = parse_strict_json(read_file(entry.path()));
    if (want_accept) {
      EXPECT_TRUE(result) << name << ": " << result.error();
      ++accepted;
    } else {
      EXPECT_FALSE(result) << name << " was accepted";
      if (!result) {
        EXPECT_EQ(result.error().kind(), ErrorKind::Json) << name;
      }
      ++rejected;
    }
  }
  // These floors keep the test from passing on an empty or partly copied folder.
  EXPECT_GT(accepted, 90);
  EXPECT_GT(rejected, 180);
}

TEST(StrictJson, RepeatedKeysAreRefusedAtAnyDepth) {
  for (const char* doc : {R"({"a":1,"a":1})", R"([{"b":[{"c":{}, "c":{}}]}])",
                          R"({"x":{"y":1},"z":[{"y":1,"y":null}]})"}) {
    auto result = parse_strict_json(std::string_view(doc));
    ASSERT_FALSE(result) << doc;
    EXPECT_NE(result.error().detail().find("duplicate field"), std::string::npos);
  }
  // The same key in different objects is fine.
  EXPECT_TRUE(parse_strict_json(std::string_view(R"([{"a":1},{"a":2,"b":{"a":3}}])")));
}

TEST(StrictJson, NothingAfterTheValueIsRead) {
  using namespace std::string_literals;
  // The s suffix keeps the full length: "{}\0{}" is five bytes, where a plain C string would end
  // after the valid {}.
  for (const std::string& doc : {"{} {}"s, "[1]x"s, "{}\0{}"s, "1\0"s, "\xEF\xBB\xBF{}"s}) {
    EXPECT_FALSE(parse_strict_json(doc)) << doc;
  }
  EXPECT_TRUE(parse_strict_json(std::string_view(" \r\n\t[\"\\u0000\"] \n")));
}

TEST(StrictJson, NumbersKeepTheirKind) {
  // The last number is 2^64, one above the largest unsigned value, so it arrives as floating.
  auto value = parse_strict_json(std::string_view("[1,-1,1.0,1e2,18446744073709551616]"));
  ASSERT_TRUE(value) << value.error();
  EXPECT_TRUE((*value)[0].is_number_unsigned());
  EXPECT_TRUE((*value)[1].is_number_integer() && !(*value)[1].is_number_unsigned());
  EXPECT_TRUE((*value)[2].is_number_float());
  EXPECT_TRUE((*value)[3].is_number_float());
  EXPECT_TRUE((*value)[4].is_number_float());
}

TEST(StrictJson, DeepNestingDoesNotExhaustTheStack) {
  // Recursion once per level could overflow the call stack at this depth; StrictDomBuilder keeps
  // its open containers in a vector.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(parse_strict_json(deep));
  EXPECT_FALSE(parse_strict_json(deep + "]"));
}

TEST(StrictJson, DumpStyles) {
  // With b before a, sorted keys would change the output, so the expected texts also pin insertion
  // order.
  nlohmann::ordered_json value = {{"b", 1}, {"a", nlohmann::ordered_json::array({true})}};
  EXPECT_EQ(dump_json(value, JsonStyle::Compact).value(), R"({"b":1,"a":[true]})");
  EXPECT_EQ(dump_json(value, JsonStyle::Pretty).value(),
            "{\n  \"b\": 1,\n  \"a\": [\n    true\n  ]\n}");
}

}  // namespace
}  // namespace qelmar
