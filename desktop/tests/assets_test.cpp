/*
 * Checks how the embedded page files are served and which policy and addresses go with them. The
 * tests hand serve_asset a table of embedded files and a request path, then judge the status,
 * headers and body of the response it returns. The expected bodies are read from disk under
 * QELMAR_PAGE_DIR, so a page changed there must be embedded again before these tests pass. Damaged
 * entries come from a small table built inside the test, because page_files() holds good ones.
 */
#include "desktop/assets/assets.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>

#include "desktop/config.hpp"

namespace qelmar::desktop {
namespace {

// Binary mode keeps line ends unchanged on every platform. A file that cannot be opened gives an
// empty string, so a caller must rule that out before trusting a comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The name is matched with its exact case, and the first match wins. A missing header gives an
// empty string, which cannot equal the policy text.
std::string header(const AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

TEST(ConfigTest, PolicyAndIdentity) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; "
            "connect-src ipc: qelmar://app http://127.0.0.1:1420 http://localhost:1420");
  EXPECT_EQ(version, "0.1.5");
  EXPECT_EQ(identifier, "com.varnel");
  EXPECT_EQ(main_window.title, "Qelmar管理器");
  EXPECT_EQ(main_window.label, "main");
  EXPECT_TRUE(is_app_uri("qelmar://app/index.html"));
  EXPECT_TRUE(is_app_uri("qelmar://app"));
  for (auto uri : {"qelmar://app.evil/", "qelmar://application/", "qelmar://evil/app/",
                   "https://app/", "QELMAR://app/", "qelmar://app@evil/", ""}) {
    EXPECT_FALSE(is_app_uri(uri)) << uri;
  }
}

TEST(AssetsTest, TheFourPageFilesAreServedDecompressedWithThePolicy) {
  struct Page {
    std::string_view path, type;
  };
  const std::array<Page, 4> pages{{
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-B8KdqTM0.js", "text/javascript; charset=utf-8"},
      {"/assets/index-D6ax7iES.css", "text/css; charset=utf-8"},
      {"/brand-logo.png", "image/png"},
  }};
  // Comparing the counts first makes a page file added to the table fail here until it is listed
  // above.
  ASSERT_EQ(page_files().size(), pages.size());
  for (const auto& page : pages) {
    auto response = serve_asset(page_files(), page.path);
    EXPECT_EQ(response.status, 200) << page.path;
    EXPECT_EQ(response.content_type, page.type) << page.path;
    EXPECT_EQ(header(response, "Content-Security-Policy"), content_security_policy());
    const auto original = read_file(std::string(QELMAR_PAGE_DIR) + std::string(page.path));
    // An unreadable original would be empty and could match an empty body, so it stops the test.
    ASSERT_FALSE(original.empty()) << page.path;
    EXPECT_EQ(response.body, original) << page.path;
  }
  // The logo really is a PNG after the round trip.
  EXPECT_TRUE(serve_asset(page_files(), "/brand-logo.png").body.starts_with("\x89PNG\r\n\x1a\n"));
  // The root, and a query or fragment, serve the same file.
  EXPECT_EQ(serve_asset(page_files(), "/").body, serve_asset(page_files(), "/index.html").body);
  EXPECT_EQ(serve_asset(page_files(), "/index.html?x=1#top").status, 200);
}

TEST(AssetsTest, UnknownPathsAnswer404WithThePolicy) {
  // Paths are compared as they stand: case counts, ".." is not resolved, and a missing leading or
  // an extra trailing slash is another path.
  for (auto path : {"/missing.js", "/assets/", "/INDEX.HTML", "/../index.html", "index.html",
                    "/assets/index-B8KdqTM0.js/", "/bridge.js"}) {
    auto response = serve_asset(page_files(), path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.reason, "Not Found");
    EXPECT_EQ(header(response, "Content-Security-Policy"), content_security_policy());
  }
}

TEST(AssetsTest, ACorruptOrMisSizedStreamIsAnErrorNotGarbage) {
  const auto good = serve_asset(page_files(), "/index.html");
  ASSERT_EQ(good.status, 200);
  const auto& real = page_files()[0];
  const std::array<unsigned char, 5> junk{0xff, 0xfe, 0x00, 0x12, 0x34};
  // The first entry is no compressed stream. The other two hold a good stream under a size that is
  // one off: for a page of 1000 bytes they would claim 1001 and 999.
  const std::array<EmbeddedFile, 3> broken{{
      {"/junk.html", junk, 5},
      {"/short.html", real.compressed, real.size + 1},
      {"/long.html", real.compressed, real.size - 1},
  }};
  for (const auto& file : broken) {
    auto response = serve_asset(broken, file.path);
    EXPECT_EQ(response.status, 500) << file.path;
    EXPECT_TRUE(response.body.empty()) << file.path;
  }
}

TEST(AssetsTest, MimeTypesByExtension) {
  EXPECT_EQ(mime_type("/a/b.SVG"), "image/svg+xml");
  EXPECT_EQ(mime_type("/a.json"), "application/json");
  // The dot belongs to the folder name, so the file has no extension and gets the general type.
  EXPECT_EQ(mime_type("/woff.x/font"), "application/octet-stream");
  EXPECT_EQ(mime_type("/x.woff2"), "font/woff2");
}

TEST(AssetsTest, TheBridgeScriptIsEmbeddedVerbatim) {
  EXPECT_EQ(bridge_script(), read_file(QELMAR_BRIDGE_JS));
  // Two empty strings would pass the comparison above, so this also proves that the script was
  // read.
  EXPECT_NE(bridge_script().find("window.qelmar"), std::string::npos);
}

}  // namespace
}  // namespace qelmar::desktop
