/*
 * Runs check_for_update against a local HTTPS server and pins down its three outcomes: an error, a
 * success with nothing to offer, and a success that holds an update. A test first registers
 * responses on the fixture's server, then builds settings that point at them, and then inspects
 * the nested result. The outer level tells whether the check worked, the inner optional whether
 * there is an update, so tests assert the outer level before they read the inner one.
 */
#include "core/update/update_check.hpp"

#include <gtest/gtest.h>

#include "tests/support/https_test_server.hpp"

namespace qelmar {
namespace {

class UpdateCheckTest : public ::testing::Test {
 protected:
  // The settings list the server's own CA file, so that its certificate can be verified. The
  // version 0.1.5 is the baseline for the comparisons below and also shows up in the User-Agent
  // header and the expanded address.
  UpdateSettings settings(const std::string& path = "/latest.json") {
    UpdateSettings settings;
    settings.endpoints = {server.url(path)};
    settings.current_version = "0.1.5";
    settings.extra_ca_file = server.ca_file();
    return settings;
  }
  static std::string manifest(std::string_view version) {
    return R"({"version":")" + std::string(version) +
           R"(","platforms":{"darwin-aarch64":{"url":"https://u/a.tar.gz","signature":"s"}}})";
  }

  qelmar::test::HttpsTestServer server;
};

TEST_F(UpdateCheckTest, OffersOnlyNewerVersions) {
  struct Case {
    const char* version;
    bool offered;
  };
  // By semantic versioning, 0.2.0-beta.1 is above 0.1.5 because its minor number is higher, while
  // 0.1.5-rc.1 comes before the release 0.1.5. Build metadata does not count, so v0.1.5+build.7
  // ranks equal to 0.1.5 and is not offered. The leading "v" must be accepted too.
  for (const Case& c :
       {Case{"v0.1.6", true}, Case{"0.2.0-beta.1", true}, Case{"0.1.5", false},
        Case{"v0.1.5+build.7", false}, Case{"0.1.4", false}, Case{"0.1.5-rc.1", false}}) {
    server.serve_bytes("/latest.json", manifest(c.version), {.content_type = "application/json"});
    auto found = check_for_update(settings(), {});
    ASSERT_TRUE(found) << c.version << ": " << found.error();
    EXPECT_EQ(found->has_value(), c.offered) << c.version;
    if (c.offered) {
      EXPECT_EQ((*found)->url, "https://u/a.tar.gz");
    }
  }
  // A downgrade is offered only when asked for.
  server.serve_bytes("/latest.json", manifest("0.1.4"));
  // The loop has just shown that 0.1.4 is not offered by default, so the flag alone accounts for
  // the different result.
  auto downgrade = check_for_update(settings(), {.allow_downgrades = true});
  ASSERT_TRUE(downgrade) << downgrade.error();
  EXPECT_TRUE(downgrade->has_value());

  const auto accept = server.header_values("/latest.json", "Accept");
  ASSERT_FALSE(accept.empty());
  EXPECT_EQ(accept.back(), "application/json");
  EXPECT_EQ(server.header_values("/latest.json", "User-Agent").back(), "qelmar-updater/0.1.5");
}

TEST_F(UpdateCheckTest, NoContentMeansNoUpdate) {
  // The status alone must decide: parsing this body would turn the result into an error and fail
  // the first assertion.
  server.handle("/latest.json", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 204;
    // A body, were it read, that is no manifest.
    response.set_content("not a manifest", "application/json");
  });
  auto found = check_for_update(settings(), {});
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->has_value());
}

TEST_F(UpdateCheckTest, FailuresCarryTheUpdaterTexts) {
  server.serve_status("/missing.json", 404, "not here");
  server.serve_bytes("/broken.json", "{\"version\": ");
  server.serve_bytes(
      "/other-platform.json",
      R"({"version":"0.1.6","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})");
  auto missing = check_for_update(settings("/missing.json"), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().detail(), bad_status_error);
  auto broken = check_for_update(settings("/broken.json"), {});
  ASSERT_FALSE(broken);
  // Only the prefix is compared, which leaves the parser's own message after it free to vary.
  EXPECT_TRUE(broken.error().detail().starts_with("failed to deserialize update response: "))
      << broken.error();
  // Version 0.1.6 is newer than 0.1.5, so the expected error comes from the lack of an entry for
  // this platform and not from the version.
  auto other = check_for_update(settings("/other-platform.json"), {});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().detail(), url_not_set_error);

  // An address that the download could not use fails the check itself.
  server.serve_bytes(
      "/plain-http.json",
      R"({"version":"0.1.6","platforms":{"darwin-aarch64":{"url":"http://u/a.tar.gz","signature":"s"}}})");
  auto plain = check_for_update(settings("/plain-http.json"), {});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().detail(), url_not_https_error);

  // Without a time bound there is no check.
  auto unbounded = check_for_update(settings(), {.timeout = std::chrono::milliseconds(0)});
  // This test serves nothing at /latest.json, yet the expected text is about the time-out, so the
  // zero must be refused ahead of any failed request.
  ASSERT_FALSE(unbounded);
  EXPECT_EQ(unbounded.error().detail(), "the update check needs a positive time-out");

  UpdateSettings none = settings();
  none.endpoints.clear();
  EXPECT_EQ(check_for_update(none, {}).error().detail(), no_endpoints_error);
}

TEST_F(UpdateCheckTest, TriesEndpointsInOrderAndHonoursTheTimeout) {
  server.serve_status("/down.json", 503);
  server.serve_bytes("/latest.json", manifest("0.1.6"));
  UpdateSettings two = settings("/down.json");
  // With version 0.1.5 the placeholders expand to /darwin-aarch64/0.1.5.json, which serves 0.1.7.
  // The 0.1.6 manifest at /latest.json is in neither endpoint, so finding 0.1.7 proves both the
  // move past the 503 and the expansion.
  two.endpoints.push_back(server.url("/{{target}}-{{arch}}/{{current_version}}.json"));
  server.serve_bytes("/darwin-aarch64/0.1.5.json", manifest("0.1.7"));
  auto found = check_for_update(two, {});
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version.to_string(), "0.1.7");

  server.handle("/slow.json", [](const httplib::Request&, httplib::Response& response) {
    // The handler sleeps five times as long as the 300 ms limit, so a slow machine does not blur
    // the result.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    response.set_content("{}", "application/json");
  });
  auto slow = check_for_update(settings("/slow.json"), {.timeout = std::chrono::milliseconds(300)});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), ErrorKind::Http);
  EXPECT_NE(slow.error().detail().find("timed out"), std::string::npos) << slow.error();
}

}  // namespace
}  // namespace qelmar
