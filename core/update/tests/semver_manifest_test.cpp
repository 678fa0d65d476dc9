/*
 * Tests version parsing and ranking, the expansion of endpoint placeholders, the reading of update
 * manifests and the check of publication dates. The manifest tests share one list of platform keys
 * and look at both the chosen values and the exact error texts. Many tests run through tables, so
 * a new case is usually one more row.
 */
#include <gtest/gtest.h>

#include "core/update/semver.hpp"
#include "core/update/update_manifest.hpp"
#include "core/update/update_settings.hpp"

namespace qelmar {
namespace {

// Uses EXPECT because ASSERT cannot return from a function with a value. A text that does not
// parse is reported and then stands as 0.0.0, so later comparisons may fail as well.
SemVer version(std::string_view text) {
  auto parsed = SemVer::parse(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error();
  return parsed.value_or(SemVer{});
}

TEST(SemVer, OrdersByPrecedence) {
  // Each version ranks strictly below the next one.
  const char* ascending[] = {"0.1.4",         "0.1.5-alpha",
                             "0.1.5-alpha.1", "0.1.5-alpha.beta",
                             "0.1.5-beta",    "0.1.5-beta.2",
                             "0.1.5-beta.11", "0.1.5-rc.1",
                             "0.1.5",         "0.1.6",
                             "0.2.0",         "0.10.0",
                             "1.0.0",         "18446744073709551615.0.0"};
  // Only neighbours are compared, which makes the order of the list matter. The pairs cover
  // numbers by value (beta.2 below beta.11, 0.2.0 below 0.10.0), a numeric identifier below a word
  // (alpha.1 below alpha.beta) and a release above its last pre-release.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(version(ascending[i]), version(ascending[i + 1]))
        << ascending[i] << " < " << ascending[i + 1];
    // The reversed pair checks that compare is symmetric, not just that one direction answers
    // correctly.
    EXPECT_GT(version(ascending[i + 1]), version(ascending[i]));
  }
  EXPECT_TRUE(same_precedence(version("1.2.3+build.5"), version("1.2.3+other")));
  EXPECT_EQ(version("1.2.3-rc.1+b.2").to_string(), "1.2.3-rc.1+b.2");
}

TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
  // The last entry is one above the largest 64-bit number, whose acceptance the ordering test
  // covers. A leading "v" is refused here, although the manifest reader accepts one.
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-a..b", "1.2.3-01", "1.2.3+",
        "1.2.3+a..b", "1.2.x", "v1.2.3", " 1.2.3", "1.2.3-a_b", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(SemVer::parse(text)) << text;
  }
}

TEST(UpdateSettings, ExpandsPlaceholdersAlsoPercentEncoded) {
  EXPECT_EQ(expand_endpoint("https://h/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}",
                            "0.1.5", "darwin", "aarch64", "app"),
            "https://h/darwin/aarch64/0.1.5?b=app");
  // The braces are encoded as %7B and %7D, and once with lower-case hex digits; both spellings
  // have to be recognised.
  EXPECT_EQ(
      expand_endpoint("https://h/%7B%7Btarget%7D%7D-%7b%7barch%7d%7d/%7B%7Bcurrent_version%7D%7D",
                      "0.1.5", "darwin", "aarch64", "app"),
      "https://h/darwin-aarch64/0.1.5");
}

// The platform names that the manifest tests look up. An entry for another platform, such as
// linux-x86_64, must not be used.
const std::vector<std::string> keys = {"darwin-aarch64"};

TEST(Manifest, ReadsThePlatformEntryOrTheTopLevel) {
  // The document offers a URL and a signature in three places, and the entry matching the key must
  // win over the top level. Notes and date come from the top level, and both leading "v" letters
  // are dropped from the version.
  auto platform =
      read_update_manifest(R"({"version":"vv0.1.6","notes":"n","pub_date":"2026-01-02T03:04:05Z",
      "url":"https://top","signature":"top-sig",
      "platforms":{"linux-x86_64":{"url":"https://l","signature":"l"},
                   "darwin-aarch64":{"url":"https://d","signature":"d-sig"}}})",
                           keys);
  ASSERT_TRUE(platform) << platform.error();
  EXPECT_EQ(platform->version.to_string(), "0.1.6");
  EXPECT_EQ(platform->url, "https://d");
  EXPECT_EQ(platform->signature, "d-sig");
  EXPECT_EQ(platform->notes, "n");
  EXPECT_EQ(platform->pub_date, "2026-01-02T03:04:05Z");
  // The raw document is kept whole, including the entry of a platform that was not chosen.
  EXPECT_EQ(platform->raw["platforms"]["linux-x86_64"]["url"], "https://l");

  // Without a platforms object the top-level URL and signature are used. The unknown field "x"
  // does no harm, and absent notes and date stay empty rather than becoming empty strings.
  auto top = read_update_manifest(
      R"({"version":"1.0.0","url":"https://top","signature":"s","x":1})", keys);
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->url, "https://top");
  EXPECT_FALSE(top->notes);
  EXPECT_FALSE(top->pub_date);
}

TEST(Manifest, FailsWithTheUpdaterTexts) {
  struct Case {
    const char* body;
    std::string error;  // the exact detail, or its beginning when it ends with ": "
  };
  const std::string deserialize(deserialize_error_prefix);
  const Case cases[] = {
      {R"({"version":"0.1.6","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
       std::string(url_not_set_error)},
      {R"({"version":"0.1.6","signature":"s"})", std::string(url_not_set_error)},
      {R"({"version":"0.1.6","platforms":{"darwin-aarch64":{"url":"u"}}})",
       std::string(signature_not_set_error)},
      {R"({"version":"0.1.6","url":"http://example.com/a.tar.gz","signature":"s"})",
       std::string(url_not_https_error)},
      {R"({"version":"0.1.6","url":"HTTPS://example.com/a.tar.gz","signature":"s"})",
       std::string(url_not_https_error)},
      {R"({"version":"0.1.6","platforms":{"darwin-aarch64":{"url":"file:///a","signature":"s"}}})",
       std::string(url_not_https_error)},
      {R"({"version":"0.1.6",)", deserialize},
      {"[]", deserialize},
      {R"({"url":"u","signature":"s"})", deserialize + "missing field `version`"},
      {R"({"version":6,"url":"u","signature":"s"})", deserialize},
      {R"({"version":"0.1","url":"u","signature":"s"})", deserialize},
      {R"({"version":"0.1.6","pub_date":"2026-13-01T00:00:00Z","url":"u","signature":"s"})",
       deserialize},
      {R"({"version":"0.1.6","notes":5,"url":"u","signature":"s"})", deserialize},
      // The strict reader: a repeated key, a byte-order mark, anything after the value.
      {R"({"version":"0.1.6","url":"https://a","url":"https://b","signature":"s"})",
       deserialize + "duplicate field `url`"},
      {"\xEF\xBB\xBF{\"version\":\"0.1.6\",\"url\":\"https://a\",\"signature\":\"s\"}",
       deserialize},
      {R"({"version":"0.1.6","url":"https://a","signature":"s"} {})", deserialize},
  };
  for (const auto& c : cases) {
    auto manifest = read_update_manifest(c.body, keys);
    ASSERT_FALSE(manifest) << c.body;
    const std::string& detail = manifest.error().detail();
    // The form of the expected text selects the check. A bare prefix also requires the Json kind
    // and some text after it; a complete message such as the one for a missing version must match
    // exactly.
    if (c.error.ends_with(": ")) {
      EXPECT_EQ(manifest.error().kind(), ErrorKind::Json) << c.body;
      EXPECT_TRUE(detail.starts_with(c.error)) << detail;
      EXPECT_GT(detail.size(), c.error.size()) << "the parser's message follows";
    } else {
      EXPECT_EQ(detail, c.error) << c.body;
    }
  }
}

TEST(Manifest, ChecksPublicationDatesAsRfc3339) {
  // Accepted forms include a leap day, second 60, a fraction, offsets in both directions, a blank
  // instead of T, and lower-case t and z. This is wider than parse_utc_time, which takes none of
  // the alternative forms.
  for (const char* good : {"2026-01-02T03:04:05Z", "2024-02-29T23:59:60.123+08:00",
                           "2026-01-02 03:04:05-05:30", "2026-01-02t03:04:05z"}) {
    EXPECT_TRUE(is_rfc3339(good)) << good;
  }
  // The rows fail in turn for a missing time, 29 February in a common year, hour 24, a missing
  // offset, a point without digits, an offset without its colon and a two-digit year.
  for (const char* bad :
       {"2026-01-02", "2025-02-29T00:00:00Z", "2026-01-02T24:00:00Z", "2026-01-02T03:04:05",
        "2026-01-02T03:04:05.Z", "2026-01-02T03:04:05+0800", "26-01-02T03:04:05Z"}) {
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
  }
}

}  // namespace
}  // namespace qelmar
