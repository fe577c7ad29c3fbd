/*
 * Tests the Exec quoting and the desktop entry text directly, then runs registerURLSchemeFor
 * against a temporary HOME and XDG folders. With xdg-mime present it checks the written entry, the
 * default recorded in mimeapps.list, and that a second run leaves the entry untouched. With a data
 * folder that cannot be made, or with no executable, it checks that nothing is written.
 */
#include "platform/urlscheme.h"

#include "platform/process.h"
#include "util/files.h"
#include "util/testing.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

TEST(UrlScheme, ExecArgumentQuoting) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The expected outputs show both escaping layers. A quote becomes \\" (one backslash from the
  // Exec quoting, doubled by the key file), a backslash becomes four, and % becomes %%.
  const Case cases[] = {
      {"/opt/ferrowynd/ferrowynd", R"("/opt/ferrowynd/ferrowynd")"},
      {"/home/a b/ferrowynd", R"("/home/a b/ferrowynd")"},
      {"/x/\"q\"", R"("/x/\\"q\\"")"},
      {"/x/$HOME`id`", R"("/x/\\$HOME\\`id\\`")"},
      {"/x/back\\slash", R"("/x/back\\\\slash")"},
      {"/x/100%", R"("/x/100%%")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(desktopExecArg(c.in), c.out) << c.in;
}

TEST(UrlScheme, DesktopEntryNamesTheHandler) {
  // A path with no special characters appears unescaped inside quotes, followed by the %u field
  // code.
  std::string e = desktopEntry("/opt/fy/ferrowynd");
  EXPECT_NE(e.find("\nName=Ferrowynd Launcher\n"), std::string::npos);
  EXPECT_NE(e.find("\nExec=\"/opt/fy/ferrowynd\" %u\n"), std::string::npos);
  EXPECT_NE(e.find("\nMimeType=x-scheme-handler/ferrowynd;\n"), std::string::npos);
  // An rfind at position 0 tests that the text starts with the group header.
  EXPECT_EQ(e.rfind("[Desktop Entry]\n", 0), 0u);
}

TEST(UrlScheme, RegistersWithTheDesktopTools) {
  // This test is skipped rather than failed, because registerURLSchemeFor returns early without
  // xdg-mime and no mimeapps.list would appear.
  if (findOnPath("xdg-mime").empty()) GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
  testing::TempDir dir;
  auto data = dir / "data";
  auto config = dir / "config";
  // HOME and both XDG variables point into the temporary folder so nothing is written elsewhere.
  // XDG_CURRENT_DESKTOP is cleared so the outcome does not depend on the desktop the tests run in.
  testing::ScopedEnv h("HOME", dir.path().string());
  testing::ScopedEnv d("XDG_DATA_HOME", data.string());
  testing::ScopedEnv c("XDG_CONFIG_HOME", config.string());
  testing::ScopedEnv x("XDG_CURRENT_DESKTOP", std::nullopt);
  // The blank in the path checks that the quoted Exec value is written exactly as desktopEntry
  // makes it.
  registerURLSchemeFor("/opt/fy dir/ferrowynd", data, config);
  auto entry = readFile(data / "applications" / kDesktopFileName);
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, desktopEntry("/opt/fy dir/ferrowynd"));
  auto mimeapps = readFile(config / "mimeapps.list");
  ASSERT_TRUE(mimeapps) << "xdg-mime wrote no default";
  EXPECT_NE(mimeapps->find("x-scheme-handler/ferrowynd=ferrowynd-launcher.desktop"), std::string::npos)
      << *mimeapps;
  // A second start with nothing changed leaves the files alone.
  auto before = std::filesystem::last_write_time(data / "applications" / kDesktopFileName);
  // With the same executable the text matches, so the file is not rewritten. As mimeapps.list
  // already names the entry, xdg-mime is not run either.
  registerURLSchemeFor("/opt/fy dir/ferrowynd", data, config);
  EXPECT_EQ(std::filesystem::last_write_time(data / "applications" / kDesktopFileName), before);
}

TEST(UrlScheme, FailuresAreIgnored) {
  testing::TempDir dir;
  // A regular file at the data path makes creating data/applications fail.
  ASSERT_TRUE(writeFile(dir / "data", "a file where a folder should be"));
  testing::ScopedEnv h("HOME", dir.path().string());
  testing::ScopedEnv c("XDG_CONFIG_HOME", (dir / "config").string());
  // A data folder that cannot be made: nothing is written anywhere, and the start goes on.
  registerURLSchemeFor("/opt/fy/ferrowynd", dir / "data", dir / "config");
  EXPECT_EQ(readFile(dir / "data").value_or(""), "a file where a folder should be");
  // The failed makeDirs returns before xdg-mime, so no config folder is created.
  EXPECT_FALSE(std::filesystem::exists(dir / "config")) << "no default was set for an entry that is missing";
  // No executable path: nothing registered at all.
  registerURLSchemeFor("", dir / "d2", dir / "config");
  // The empty executable returns before anything else, so neither d2 nor config appears.
  EXPECT_FALSE(std::filesystem::exists(dir / "d2"));
  EXPECT_FALSE(std::filesystem::exists(dir / "config"));
}

} // namespace
} // namespace fy
