#include "desktop/commands/external_url.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "desktop/commands/command_table.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar::desktop {
namespace {

using qelmar::test::ScopedEnv;
using qelmar::test::TempDir;

// Puts a fake opener first on PATH for the length of a test; it records its arguments, one per
// line, into a file and then renames it into place, so a reader never sees half a record.
class FakeOpener {
 public:
  explicit FakeOpener(const std::filesystem::path& dir) : record_(dir / "record.txt") {
    const auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    const auto script = bin / std::string(external_url_opener());
    std::ofstream(script) << "#!/bin/sh\n"
                          << "printf '%s\\n' \"$#\" \"$@\" > '" << record_.string() << ".part'\n"
                          << "mv '" << record_.string() << ".part' '" << record_.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", bin.string() + ":" + (path == nullptr ? "" : path));
  }

  // The recorded text, waiting for it up to ten seconds; empty if it never came.
  std::string wait_for_record() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(record_);
      if (in) return std::string(std::istreambuf_iterator<char>(in), {});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }
  bool recorded() const { return std::filesystem::exists(record_); }

 private:
  std::filesystem::path record_;
  std::optional<ScopedEnv> path_;
};

TEST(ExternalUrlTest, RefusesAnythingButPlainHttpsAddresses) {
  const std::string refused[] = {
      "",
      "http://example.com",
      "HTTPS://example.com",
      "Https://example.com",
      "https:/example.com",
      " https://example.com",
      "https://exa mple.com",
      "https://example.com/\tx",
      "https://example.com/\n",
      "https://example.com/\r",
      "https://example.com/\x7f",
      "https://example.com/\x01",
      std::string("https://example.com/\0x", 22),
      "https://example.com/\xc2\x85",      // U+0085 next line
      "https://example.com/\xc2\xa0",      // U+00A0 no-break space
      "https://example.com/\xc2\x9f",      // U+009F control
      "https://example.com/\xe3\x80\x80",  // U+3000 ideographic space
      "https://example.com/\xe2\x80\x8a",  // U+200A hair space
      "https://example.com/\xe2\x80\xa8",  // U+2028 line separator
      "https://example.com/\xe1\x9a\x80",  // U+1680 ogham space mark
      "https://example.com/\xff",          // not UTF-8
      "https://example.com/\xc0\xa0",      // overlong encoding of a space
  };
  TempDir dir;
  FakeOpener opener(dir.path());
  auto dispatcher = make_command_dispatcher();
  CommandContext context(nullptr, [] { return std::nullopt; });
  for (const auto& url : refused) {
    EXPECT_FALSE(is_openable_external_url(url)) << url;
    auto result = dispatcher.dispatch("open_external_url", {{"url", url}}, context);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error(), "只允许打开 HTTPS 外部链接") << url;
  }
  EXPECT_FALSE(opener.recorded());
}

TEST(ExternalUrlTest, AcceptsHttpsAddressesWithAnyOtherText) {
  for (std::string url : {"https://", "https://pan.example.com/s/1a?pwd=x#f",
                          "https://例子.测试/路径", "https://example.com/\xf0\x9f\x98\x80"}) {
    EXPECT_TRUE(is_openable_external_url(url)) << url;
  }
}

TEST(ExternalUrlTest, StartsTheOpenerWithTheAddressAsItsOnlyArgument) {
  TempDir dir;
  FakeOpener opener(dir.path());
  auto dispatcher = make_command_dispatcher();
  CommandContext context(nullptr, [] { return std::nullopt; });
  // The answer comes without waiting for the opener; it records its arguments meanwhile.
  auto result = dispatcher.dispatch("open_external_url", {{"url", "https://"}}, context);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, nlohmann::ordered_json(nullptr));
  EXPECT_EQ(opener.wait_for_record(), "1\nhttps://\n");
}

TEST(ExternalUrlTest, ShellCharactersReachTheOpenerUnchanged) {
  TempDir dir;
  FakeOpener opener(dir.path());
  const std::string url = "https://example.com/?a=1&b=$(id);`x`|'q'\"";
  ASSERT_TRUE(open_external_url(url));
  EXPECT_EQ(opener.wait_for_record(), "1\n" + url + "\n");
}

TEST(ExternalUrlTest, AnOpenerThatCannotStartAnswersTheSystemText) {
  TempDir dir;
  auto result = [&] {
    const ScopedEnv path("PATH", dir.path().string());  // an empty folder: no opener anywhere
    return open_external_url("https://example.com");
  }();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "无法打开外部链接：No such file or directory");
}

}  // namespace
}  // namespace qelmar::desktop
