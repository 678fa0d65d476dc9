/*
 * Checks the MAXScript text generated for the 3ds Max start-up launcher by searching it for
 * expected pieces, without running it. The part common to all years is checked first, then the
 * menu registration, which changes form between 2024 and 2025, so each form must also lack the
 * other's calls. The last tests follow the plugin path into the script, where it is escaped as a
 * string literal. Because the pieces are compared literally, a change to spacing or line breaks
 * inside one of them in the generator must be repeated here.
 */
#include "core/install/launcher_source.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qelmar {
namespace {

// The search resumes one character after the start of each match, so overlapping matches count
// too: "aa" occurs twice in "aaa".
std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(StartupLauncherSource, CommonPartNamesEveryMacroScriptAndMessage) {
  // The two years lie on either side of the menu change, so the common part is checked with both
  // forms of registration.
  for (std::uint16_t year : {2024, 2025}) {
    const std::string text = startup_launcher_source(year, "/max/scripts/qelmar-3dsmax-panorama");
    // With a start position of 0, rfind can match only at the very beginning, so the result 0
    // means that the script opens with these two lines. The root is declared global before it is
    // assigned.
    EXPECT_EQ(text.rfind("global Qelmar_3dsMaxPluginRoot\n"
                         "Qelmar_3dsMaxPluginRoot = \"/max/scripts/qelmar-3dsmax-panorama\"\n",
                         0),
              0u);
    for (const char* piece : {
             "fn Qelmar_3dsMaxResolveRoot =",
             "getDir #userScripts",
             "\"qelmar-3dsmax-panorama\"",
             "getSourceFileName",
             "fn Qelmar_3dsMaxRun entryFile =",
             "fileIn entryPath",
             "messageBox (\"找不到Qelmar全景插件启动文件:\\n\" + entryPath) title:\"Qelmar\"",
             // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one expected text on two lines.
             "macroScript Qelmar_3dsMaxPanorama\n    category:\"Qelmar\"\n"
             "    toolTip:\"启动Qelmar全景版\"\n    buttonText:\"全景版\"\n",
             "Qelmar_3dsMaxRun \"拖到max中启动_全景版.mse\"",
             "macroScript Qelmar_3dsMaxNormal\n    category:\"Qelmar\"\n"
             "    toolTip:\"启动Qelmar普通相机版\"\n    buttonText:\"普通相机版\"\n",
             "Qelmar_3dsMaxRun \"拖到max中启动_普通相机版.mse\"",
         }) {
      EXPECT_NE(text.find(piece), std::string::npos) << year << ": " << piece;
    }
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\t'), std::string::npos);
    // The placeholder for the plugin path must not survive into the finished script.
    EXPECT_EQ(text.find("__QELMAR_PLUGIN_ROOT__"), std::string::npos);
  }
}

TEST(StartupLauncherSource, YearChoosesTheMenuRegistration) {
  const std::string a = startup_launcher_source(2024, "/p");
  EXPECT_NE(a.find("menuMan.registerMenuContext 0x1ee76d8e"), std::string::npos);
  EXPECT_NE(a.find("menuMan.createMenu \"Qelmar\""), std::string::npos);
  EXPECT_NE(a.find("menuMan.createActionItem \"Qelmar_3dsMaxPanorama\" \"Qelmar\""),
            std::string::npos);
  EXPECT_NE(a.find("menuMan.createActionItem \"Qelmar_3dsMaxNormal\" \"Qelmar\""),
            std::string::npos);
  EXPECT_NE(a.find("menuMan.createSubMenuItem \"Qelmar\" qelmarMenu"), std::string::npos);
  EXPECT_NE(a.find("menuMan.updateMenuBar()"), std::string::npos);
  // A 2024 script must not mention the registration callback used from 2025 on; the loop below
  // checks the reverse.
  EXPECT_EQ(a.find("cuiRegisterMenus"), std::string::npos);

  for (std::uint16_t year : {2025, 2026}) {
    const std::string b = startup_launcher_source(year, "/p");
    EXPECT_EQ(b.find("registerMenuContext"), std::string::npos);
    for (const char* piece : {
             "fn Qelmar_3dsMaxCuiMenuCallback =",
             "callbacks.notificationParam()",
             "\"0E5F1A67-08AE-4C7B-9EAC-0CE7A914A8B0\" \"Qelmar\"",
             "\"cee8f758-2199-411b-81e7-d3ff4a80d143\"",
             "647394",
             "\"E65E7C5B-5F80-4BC3-9E80-CCEAD0BA9F12\" macroScriptTableId "
             "\"Qelmar_3dsMaxPanorama`Qelmar\" title:\"全景版\"",
             "\"C0F1F12F-7E7E-4B29-8BB4-7B7BA5B9D7AC\" macroScriptTableId "
             "\"Qelmar_3dsMaxNormal`Qelmar\" title:\"普通相机版\"",
             "callbacks.removeScripts id:#qelmarAIMenu\n"
             "callbacks.addScript #cuiRegisterMenus Qelmar_3dsMaxCuiMenuCallback "
             "id:#qelmarAIMenu\n",
         }) {
      EXPECT_NE(b.find(piece), std::string::npos) << year << ": " << piece;
    }
  }
}

TEST(StartupLauncherSource, PluginPathIsEscapedInTheRootAssignmentOnly) {
  // The C++ literal stands for C:\Max "2024"\scripts, which holds both characters that need
  // escaping.
  const std::string text = startup_launcher_source(2024, "C:\\Max \"2024\"\\scripts");
  EXPECT_NE(text.find("Qelmar_3dsMaxPluginRoot = \"C:\\\\Max \\\"2024\\\"\\\\scripts\"\n"),
            std::string::npos);
  // The escaped path may appear once only, so the rest of the script has to reach the folder some
  // other way than by repeating the literal.
  EXPECT_EQ(count(text, "C:\\\\Max"), 1u);
}

TEST(MaxScriptStringContent, BackslashesDoubledThenQuotesEscapedAndInvalidUtf8Replaced) {
  // The input is a, backslash, quote, b. Doubling the backslash first and escaping the quote
  // second gives three backslashes before the quote. In the reverse order the backslash added for
  // the quote would be doubled as well, leaving four backslashes and a quote that ends the string
  // early.
  EXPECT_EQ(maxscript_string_content("a\\\"b"), "a\\\\\\\"b");
  EXPECT_EQ(maxscript_string_content("/插件/x"), "/插件/x");
  // The byte C3 announces a two-byte character, but "(" cannot continue one. Only the stray byte
  // becomes U+FFFD (EF BF BD in UTF-8), and the bracket is kept.
  EXPECT_EQ(maxscript_string_content("bad\xC3("), "bad\xEF\xBF\xBD(");
}

}  // namespace
}  // namespace qelmar
