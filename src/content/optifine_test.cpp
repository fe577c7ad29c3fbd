/*
 * Tests the OptiFine and shader pack helpers against throwaway game folders. They cover
 * recognizing and labelling OptiFine file names, switching the jar on and off by renaming it and
 * recording the choice, and installing a jar after name, content, digest and origin checks. They
 * also cover finding a finished download in the user's folders and listing and selecting shader
 * packs. Each test builds its own Game, whose temporary root starts with an empty mods folder, and
 * makeOptiFineJar writes its jars as real zips. The expectations fix exact error texts and folder
 * contents, so any change in wording or naming fails here.
 */
#include "content/optifine.h"

#include "content/optifine_testing.h"

#include "util/crypto.h"
#include "util/files.h"
#include "util/testing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <sys/xattr.h>
#include <thread>

namespace fy {
namespace {

namespace fs = std::filesystem;

// Collects the file names directly in one folder, not in its subfolders. The error_code overloads
// end the loop at the first error instead of throwing, so a missing or unreadable folder gives an
// empty or partial set.
std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.insert(it->path().filename().string());
  return out;
}

// A fresh game folder for each test: the installer's root lies inside a temporary folder, so
// everything written goes away with it, and mods exists from the start.
struct Game {
  testing::TempDir dir;
  Installer in;
  Game() {
    in.root = dir / "game";
    fs::create_directories(in.root / "mods");
  }
  fs::path mods() const { return in.root / "mods"; }
};

TEST(OptiFineNames, NamesAndLabels) {
  struct Case {
    std::string name;
    bool any, jar;
    std::string label;
  };
  // Each case fixes three answers: whether the name is OptiFine at all, whether it is an enabled
  // 1.8.9 jar, and its label. The jar check ignores case and needs the 1.8.9 prefix, and a
  // .disabled name is OptiFine but not a jar. The label drops the 1.8.9 prefix and extension and
  // turns underscores into spaces, while other versions keep their whole stem.
  const Case cases[] = {
      {"OptiFine_1.8.9_HD_U_L5.jar", true, true, "HD U L5"},
      {"optifine_1.8.9_hd_u_m5.JAR", true, true, "hd u m5"},
      {"OptiFine_1.8.9_HD_U_L5.jar.disabled", true, false, "HD U L5"},
      {"OPTIFINE_1.8.9_HD_U_L5.JAR.DISABLED", true, false, "HD U L5"},
      {"OptiFine_1.12.2_HD_U_G5.jar", true, false, "OptiFine 1.12.2 HD U G5"},
      {"OptiFine.jar", true, false, "OptiFine"},
      {"preview_OptiFine_1.8.9_HD_U_M6.jar", false, false, "HD U M6"},
      {"OptiFine_1.8.9_HD_U_L5.zip", false, false, "HD U L5"},
      {"OptiFine_1.8.9_x/../../evil.jar", true, false, "x/../../evil"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isOptiFineName(c.name), c.any) << c.name;
    EXPECT_EQ(isOptiFineJarName(c.name), c.jar) << c.name;
    EXPECT_EQ(optiFineLabel(c.name), c.label) << c.name;
  }
}

TEST(OptiFineSwitch, TheChoiceFileAndRenamingTheJar) {
  Game g;
  // With no choice file the wish defaults to enabled. Enabling still fails with OptiFineMissing
  // because mods holds no jar, and OptiFineJar then reports an empty name.
  EXPECT_TRUE(OptiFineWanted(g.in));
  auto missing = SetOptiFineEnabled(g.in, true);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::OptiFineMissing));
  EXPECT_EQ(missing.error().text, "OptiFine isn't installed");
  EXPECT_EQ(OptiFineJar(g.in).name, "");

  ASSERT_TRUE(SetOptiFineWanted(g.in, false));
  EXPECT_EQ(readFile(g.in.root / "config/ferrowynd-optifine.txt").value_or(""), "disabled");
  EXPECT_FALSE(OptiFineWanted(g.in));
  // The reader trims whitespace and ignores case, so a hand-edited file with spaces, capitals and
  // a CRLF still reads as disabled.
  ASSERT_TRUE(writeFile(g.in.root / "config/ferrowynd-optifine.txt", "  DISABLED\r\n"));
  EXPECT_FALSE(OptiFineWanted(g.in));
  ASSERT_TRUE(SetOptiFineWanted(g.in, true));
  EXPECT_EQ(readFile(g.in.root / "config/ferrowynd-optifine.txt").value_or(""), "enabled");
  EXPECT_TRUE(OptiFineWanted(g.in));

  ASSERT_TRUE(writeFile(g.mods() / "OptiFine_1.8.9_HD_U_L5.jar", "jar"));
  ASSERT_TRUE(writeFile(g.mods() / "worldmap.jar", "other"));
  // Switching off renames only the OptiFine jar and leaves other mods alone. OptiFineJar still
  // reports the name without the suffix, with enabled false.
  ASSERT_TRUE(SetOptiFineEnabled(g.in, false));
  EXPECT_EQ(namesIn(g.mods()),
            (std::set<std::string>{"OptiFine_1.8.9_HD_U_L5.jar.disabled", "worldmap.jar"}));
  auto off = OptiFineJar(g.in);
  EXPECT_EQ(off.name, "OptiFine_1.8.9_HD_U_L5.jar");
  EXPECT_FALSE(off.enabled);
  EXPECT_EQ(optiFineLabel(off.name), "HD U L5");
  ASSERT_TRUE(SetOptiFineEnabled(g.in, false)); // already off: nothing happens
  EXPECT_EQ(namesIn(g.mods()),
            (std::set<std::string>{"OptiFine_1.8.9_HD_U_L5.jar.disabled", "worldmap.jar"}));

  ASSERT_TRUE(SetOptiFineEnabled(g.in, true));
  EXPECT_EQ(namesIn(g.mods()), (std::set<std::string>{"OptiFine_1.8.9_HD_U_L5.jar", "worldmap.jar"}));
  // Renaming back keeps the content, so the jar still holds the bytes written before it was
  // switched off.
  EXPECT_EQ(readFile(g.mods() / "OptiFine_1.8.9_HD_U_L5.jar").value_or(""), "jar");
  EXPECT_TRUE(OptiFineJar(g.in).enabled);

  // A stale switched-off copy beside an enabled jar: the enabled one is the installed one, and switching
  // off replaces the stale copy instead of failing on it.
  ASSERT_TRUE(writeFile(g.mods() / "OptiFine_1.8.9_HD_U_L5.jar.disabled", "old"));
  EXPECT_TRUE(OptiFineJar(g.in).enabled);
  // The stale copy written as "old" ends up holding "jar", which shows that switching off
  // overwrites it.
  ASSERT_TRUE(SetOptiFineEnabled(g.in, false));
  EXPECT_EQ(readFile(g.mods() / "OptiFine_1.8.9_HD_U_L5.jar.disabled").value_or(""), "jar");
}

TEST(OptiFineInstall, ChecksTheJarAndReplacesOlderBuilds) {
  Game g;
  testing::TempDir dl;
  ASSERT_TRUE(writeFile(g.mods() / "OptiFine_1.8.9_HD_U_L5.jar.disabled", "old build"));
  ASSERT_TRUE(writeFile(g.mods() / "optifine-notes.jar", "also OptiFine-named"));
  ASSERT_TRUE(writeFile(g.mods() / "worldmap.jar", "other mod"));
  // M5 is the jar meant to succeed. It is first passed with bad target names to show that the name
  // check refuses it whatever its content.
  auto m5 = testing::makeOptiFineJar(dl / "OptiFine_1.8.9_HD_U_M5.jar");

  // The name rules apply to the target name given, not to the file: a 1.12.2 name and a name that
  // climbs with ".." are both refused.
  EXPECT_EQ(installOptiFine(g.in, m5, "OptiFine_1.12.2_HD_U_G5.jar").error().text,
            "OptiFine_1.12.2_HD_U_G5.jar is not an OptiFine jar name");
  EXPECT_EQ(installOptiFine(g.in, m5, "OptiFine_1.8.9_/../../x.jar").error().text,
            "OptiFine_1.8.9_/../../x.jar is not an OptiFine jar name");
  // A zip with the right name and size but without the two class entries is refused as not an
  // OptiFine jar.
  auto plain = testing::makeOptiFineJar(dl / "OptiFine_1.8.9_HD_U_M6.jar", 600 * 1024, false);
  EXPECT_EQ(InstallOptiFineFrom(g.in, plain).error().text,
            "OptiFine_1.8.9_HD_U_M6.jar is not an OptiFine jar");
  ASSERT_TRUE(writeFile(dl / "OptiFine_1.8.9_HD_U_M7.jar", std::string(600 * 1024, 'z')));
  EXPECT_FALSE(InstallOptiFineFrom(g.in, dl / "OptiFine_1.8.9_HD_U_M7.jar")); // not a zip at all
  // After every refusal the mods folder is unchanged, including the old disabled build and the
  // other OptiFine-named file.
  EXPECT_EQ(namesIn(g.mods()), (std::set<std::string>{"OptiFine_1.8.9_HD_U_L5.jar.disabled",
                                                      "optifine-notes.jar", "worldmap.jar"}));

  auto done = InstallOptiFineFrom(g.in, m5);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(*done, "OptiFine_1.8.9_HD_U_M5.jar");
  // A successful install removes every older OptiFine-named file, disabled or not, keeps other
  // mods, and copies the content byte for byte.
  EXPECT_EQ(namesIn(g.mods()), (std::set<std::string>{"OptiFine_1.8.9_HD_U_M5.jar", "worldmap.jar"}));
  EXPECT_EQ(readFile(g.mods() / "OptiFine_1.8.9_HD_U_M5.jar").value(), readFile(m5).value());
  auto jar = OptiFineJar(g.in);
  EXPECT_EQ(jar.name, "OptiFine_1.8.9_HD_U_M5.jar");
  EXPECT_TRUE(jar.enabled);
}

// With a digest list configured, only listed SHA-256 values pass. The refusal quotes the jar's own
// digest and leaves nothing in mods.
TEST(OptiFineInstall, OnlyKnownDigestsWhenTheConfigurationListsThem) {
  Game g;
  testing::TempDir dl;
  auto jar = testing::makeOptiFineJar(dl / "OptiFine_1.8.9_HD_U_L5.jar");
  std::string sum = sha256File(jar).value();
  g.in.cfg.optifineSha256 = {std::string(64, '0')};
  EXPECT_EQ(InstallOptiFineFrom(g.in, jar).error().text,
            "OptiFine_1.8.9_HD_U_L5.jar is not a known OptiFine build (sha256 " + sum + ")");
  EXPECT_FALSE(fs::exists(g.mods() / "OptiFine_1.8.9_HD_U_L5.jar"));
  std::string upper = sum;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // List entries match after trimming spaces and ignoring case, so a padded upper-case digest
  // matches the lower-case one from sha256File.
  g.in.cfg.optifineSha256 = {std::string(64, '0'), "  " + upper + " "};
  EXPECT_TRUE(InstallOptiFineFrom(g.in, jar));
}

// Records the download origin as the user.xdg.origin.url extended attribute, which downloadOrigin
// is expected to read. Returns false when the file system refuses the attribute.
bool setOrigin(const fs::path& p, const std::string& url) {
  return ::setxattr(p.c_str(), "user.xdg.origin.url", url.data(), url.size(), 0) == 0;
}

TEST(OptiFineInstall, TheRecordedDownloadOrigin) {
  Game g;
  testing::TempDir dl;
  auto jar = testing::makeOptiFineJar(dl / "OptiFine_1.8.9_HD_U_L5.jar");
  // Where the file system keeps no user attributes the origin cannot be tested, so the test is
  // skipped instead of failed.
  if (!setOrigin(jar, "https://optifine.net/"))
    GTEST_SKIP() << "the temporary folder's file system does not keep user extended attributes ("
                 << std::strerror(errno) << ")";

  struct Case {
    std::string url, origin;
    bool official;
  };
  // The origin is the lower-cased host without its port, and it is empty for a non-http scheme or
  // for text that is no URL. Only optifine.net and its www host are official, so a look-alike
  // prefix or suffix is not.
  const Case cases[] = {
      {"https://optifine.net/adloadx?f=OptiFine_1.8.9_HD_U_L5.jar", "optifine.net", true},
      {"https://WWW.OptiFine.net:443/downloadx?f=x", "www.optifine.net", true},
      {"http://mirror.example.com:8080/OptiFine_1.8.9_HD_U_L5.jar", "mirror.example.com", false},
      {"https://notoptifine.net/x.jar", "notoptifine.net", false},
      {"https://optifine.net.example.com/x.jar", "optifine.net.example.com", false},
      {"ftp://optifine.net/x.jar", "", false},
      {"not a url", "", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(setOrigin(jar, c.url));
    EXPECT_EQ(downloadOrigin(jar), c.origin) << c.url;
    EXPECT_EQ(fromOptiFineNet(jar), c.official) << c.url;
    // A known origin other than the official site is refused; an unusable record counts as none.
    auto r = InstallOptiFineFrom(g.in, jar);
    // An empty origin counts as no record and installs. Any other named host is refused, with the
    // host quoted in the error text.
    if (c.official || c.origin.empty())
      EXPECT_TRUE(r) << c.url << ": " << r.error().text;
    else
      EXPECT_EQ(r.error().text,
                "OptiFine_1.8.9_HD_U_L5.jar was downloaded from " + c.origin + ", not optifine.net");
  }
  // A copy without the record (from a USB stick, say) is taken.
  auto copy = testing::makeOptiFineJar(dl / "usb" / "OptiFine_1.8.9_HD_U_L5.jar");
  EXPECT_EQ(downloadOrigin(copy), "");
  EXPECT_TRUE(InstallOptiFineFrom(g.in, copy));
}

TEST(OptiFineDownload, TheNewestLargeEnoughJarInTheSearchFolders) {
  testing::TempDir a, b;
  // Missing folders in the list are skipped rather than reported as errors.
  EXPECT_FALSE(findOptiFineDownload({a.path(), b.path(), a / "missing"}));
  // Too small to be a finished download, and names that are not the 1.8.9 jar.
  testing::makeOptiFineJar(a / "OptiFine_1.8.9_HD_U_L5.jar", 400 * 1000);
  testing::makeOptiFineJar(a / "OptiFine_1.12.2_HD_U_G5.jar");
  testing::makeOptiFineJar(a / "preview_OptiFine_1.8.9_HD_U_M6.jar");
  fs::create_directories(a / "OptiFine_1.8.9_folder.jar");
  EXPECT_FALSE(findOptiFineDownload({a.path(), b.path()}));

  auto older = testing::makeOptiFineJar(a / "OptiFine_1.8.9_HD_U_M5.jar");
  auto newer = testing::makeOptiFineJar(b / "OptiFine_1.8.9_HD_U_M6.jar");
  auto now = fs::file_time_type::clock::now();
  // Modification time decides across all folders: the newer jar wins wherever it lies, and moving
  // the older jar's time to now makes it the answer.
  fs::last_write_time(older, now - std::chrono::hours(2));
  fs::last_write_time(newer, now - std::chrono::hours(1));
  auto found = findOptiFineDownload({a.path(), b.path()});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, newer);
  // The reported size is the file's size on disk.
  EXPECT_EQ(found->size, static_cast<int64_t>(fs::file_size(newer)));
  fs::last_write_time(older, now);
  EXPECT_EQ(findOptiFineDownload({a.path(), b.path()})->path, older);
}

TEST(OptiFineDownload, WaitTakesAJarOnlyOnceItStopsGrowing) {
  using namespace std::chrono_literals;
  testing::TempDir dl;
  // Nothing, or only a jar too small, until the time limit.
  EXPECT_FALSE(WaitForOptiFine({dl.path()}, 300ms, {}, 50ms));
  testing::makeOptiFineJar(dl / "OptiFine_1.8.9_HD_U_L5.jar", 400 * 1000);
  EXPECT_FALSE(WaitForOptiFine({dl.path()}, 300ms, {}, 50ms));

  // The stop signal ends a long wait at once.
  std::stop_source stop;
  auto t0 = std::chrono::steady_clock::now();
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  // A 60 s wait must end soon after the stop request at 100 ms; the 5 s bound leaves room for a
  // slow machine.
  EXPECT_FALSE(WaitForOptiFine({dl.path()}, 60s, stop.get_token(), 50ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

  // A download that keeps growing for a while: looks 250 ms apart always see a new size until it stops.
  const fs::path growing = dl / "OptiFine_1.8.9_HD_U_M5.jar";
  testing::makeOptiFineJar(growing);
  std::atomic<bool> finished{false};
  // Appends four bytes every 5 ms for 1.5 s, so two looks 250 ms apart always see different sizes
  // until the writer ends.
  std::jthread writer([&] {
    auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
      FILE* f = std::fopen(growing.c_str(), "ab");
      std::fputs("more", f);
      std::fclose(f);
      std::this_thread::sleep_for(5ms);
    }
    finished = true;
  });
  auto got = WaitForOptiFine({dl.path()}, 30s, {}, 250ms);
  // The wait must not have returned before the writer finished, so a jar that is still growing is
  // never taken.
  EXPECT_TRUE(finished);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, growing);
}

TEST(OptiFineDownload, SearchFoldersFollowTheUserDirs) {
  testing::TempDir home;
  // HOME and XDG_CONFIG_HOME point into the temporary folder for the length of the test, so the
  // real user's folders are not read.
  testing::ScopedEnv h("HOME", home.path().string());
  testing::ScopedEnv x("XDG_CONFIG_HOME", (home / "cfg").string());
  Installer in;
  in.exeDir = "/opt/ferrowynd";
  // The fixed tail of the search list is the launcher's own folder, then .minecraft/mods and its
  // 1.8.9 subfolder. It always follows the download and desktop folders.
  const std::vector<fs::path> tail = {"/opt/ferrowynd", home / ".minecraft/mods",
                                      home / ".minecraft/mods/1.8.9"};
  auto expect = [&](std::vector<fs::path> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Without user-dirs.dirs the defaults are HOME/Downloads and then HOME/Desktop.
  EXPECT_EQ(optiFineSearchDirs(in), expect({home / "Downloads", home / "Desktop"}));

  ASSERT_TRUE(makeDirs(home / "cfg", 0755));
  ASSERT_TRUE(writeFile(home / "cfg/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                                     "XDG_DESKTOP_DIR=\"/srv/desk top\"\n"
                                                     "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n"
                                                     "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"));
  // Values from user-dirs.dirs replace the defaults. $HOME is expanded and quoted paths keep their
  // spaces, while comments and other keys such as the music folder are ignored. The order stays
  // download folder, then desktop.
  EXPECT_EQ(optiFineSearchDirs(in), expect({home / "Herunterladen", "/srv/desk top"}));

  // A relative value is not a folder the file format allows: the usual folder stands in.
  ASSERT_TRUE(writeFile(home / "cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"Downloads2\"\n"));
  EXPECT_EQ(optiFineSearchDirs(in), expect({home / "Downloads", home / "Desktop"}));
}

TEST(ShaderPacks, NamesListAndSelection) {
  struct Case {
    std::string name;
    bool valid;
  };
  // A valid name has at most 120 characters and no slash, backslash, colon, question mark, control
  // character or DEL; empty, "." and ".." are refused. The newline case matters because the name
  // is written as one line of optionsshaders.txt.
  const Case cases[] = {
      {"BSL_v8.2.zip", true},
      {"Sildur's Vibrant [Lite].zip", true},
      {std::string(120, 'a'), true},
      {std::string(121, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b.zip", false},
      {"a\\b.zip", false},
      {"a:b.zip", false},
      {"what?.zip", false},
      {"x.zip\nshaderPack=evil", false},
      {"tab\t.zip", false},
      {std::string("nul\0.zip", 8), false},
      {"del\x7f.zip", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(validShaderPackName(c.name), c.valid) << c.name;

  Game g;
  // With no shaderpacks folder the list is empty rather than an error.
  EXPECT_TRUE(ShaderPacks(g.in).empty());
  const fs::path sp = g.in.root / "shaderpacks";
  fs::create_directories(sp / "BSL");
  fs::create_directories(sp / ".cache");
  for (const char* f : {"sildurs.ZIP", "complementary.zip", "notes.txt", ".hidden.zip", "bad\nname.zip"})
    ASSERT_TRUE(writeFile(sp / f, "pack"));
  // The list keeps folders and .zip files in any letter case and drops hidden entries, other
  // extensions and invalid names. It is sorted by byte order, so "BSL" comes before
  // "complementary.zip".
  EXPECT_EQ(ShaderPacks(g.in), (std::vector<std::string>{"BSL", "complementary.zip", "sildurs.ZIP"}));
  for (int i = 0; i < 70; ++i)
    ASSERT_TRUE(writeFile(sp / ("p" + std::to_string(100 + i) + ".zip"), "pack"));
  // The three packs plus 70 more make 73, yet only 60 come back, so the list is capped at 60.
  EXPECT_EQ(ShaderPacks(g.in).size(), 60u);

  const fs::path opts = g.in.root / "optionsshaders.txt";
  // Setting a pack when there is no options file creates one holding just the shaderPack line.
  ASSERT_TRUE(SetShaderPack(g.in, "OFF"));
  EXPECT_EQ(readFile(opts).value_or(""), "shaderPack=OFF\n");
  ASSERT_TRUE(writeFile(opts, "antialiasingLevel=0\r\nshaderPack=BSL.zip\n\nnormalMapEnabled=true"));
  // The other settings are kept in their order, while blank lines and the old shaderPack line are
  // dropped. CRLF becomes LF and the new shaderPack line goes last.
  ASSERT_TRUE(SetShaderPack(g.in, "complementary.zip"));
  EXPECT_EQ(readFile(opts).value_or(""),
            "antialiasingLevel=0\nnormalMapEnabled=true\nshaderPack=complementary.zip\n");
  // An invalid name is refused before anything is written, so the file stays as it was.
  EXPECT_FALSE(SetShaderPack(g.in, "x.zip\nshaderPack=evil"));
  EXPECT_EQ(readFile(opts).value_or(""),
            "antialiasingLevel=0\nnormalMapEnabled=true\nshaderPack=complementary.zip\n");
}

} // namespace
} // namespace fy
