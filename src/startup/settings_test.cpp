/*
 * Checks loadSettingsChecked, SaveSettings and the memory helpers inside temporary directories.
 * The cases cover default filling and clamping, damaged and unreadable files moved aside or left
 * in place, the exact saved format and permissions, a full round trip, a save process killed
 * mid-write, and the ceiling table. An unreadable file is made by putting a folder where
 * launcher.json belongs. A file that cannot be moved is made by nesting the game root so deep that
 * the ".broken-" name no longer fits in a path.
 */
#include "startup/settings.h"

#include "util/files.h"
#include "util/testing.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fy {
namespace {

// Writes text as launcher.json and loads it; EXPECT rather than ASSERT, because the function
// returns a value.
SettingsLoad loadFrom(const testing::TempDir& dir, const std::string& text) {
  EXPECT_TRUE(writeFile(dir / "launcher.json", text));
  return loadSettingsChecked(dir.path());
}

TEST(Settings, OnlyUsernameFillsTheRest) {
  testing::TempDir dir;
  auto r = loadFrom(dir, R"({"username":"Alex_1"})");
  EXPECT_TRUE(r.message.empty());
  EXPECT_EQ(r.settings.maxRamMB, 3072);
  EXPECT_EQ(r.settings.width, 1280);
  EXPECT_EQ(r.settings.height, 720);
  EXPECT_TRUE(r.settings.closeOnLaunch);
  EXPECT_TRUE(r.settings.importResourcePacks);
  // Filled from username, since profiles was empty and "Alex_1" is accepted as a player name.
  EXPECT_EQ(r.settings.profiles, std::vector<std::string>{"Alex_1"});
}

TEST(Settings, Clamps) {
  struct Case {
    const char* text;
    int ram, width, height;
    size_t profiles;
  };
  // 512 is raised to 1024; a height of 400 resets both sizes; 639 is below the minimum width;
  // 7680x4320 sits exactly on the upper bounds and is kept; "Al" yields no profile; listed
  // profiles are kept as they are.
  const Case cases[] = {
      {R"({"maxRamMB":512})", 1024, 1280, 720, 0},
      {R"({"maxRamMB":8192})", 8192, 1280, 720, 0},
      {R"({"width":1920,"height":400})", 3072, 1280, 720, 0},
      {R"({"width":1920,"height":1080})", 3072, 1920, 1080, 0},
      {R"({"width":639,"height":480})", 3072, 1280, 720, 0},
      {R"({"width":7680,"height":4320})", 3072, 7680, 4320, 0},
      {R"({"width":7681,"height":720})", 3072, 1280, 720, 0},
      {R"({"width":0})", 3072, 1280, 720, 0},
      {R"({"username":"Al"})", 3072, 1280, 720, 0},
      {R"({"username":"Alex","profiles":["Other"]})", 3072, 1280, 720, 1},
      {R"({"USERNAME":"Steve"})", 3072, 1280, 720, 1},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto r = loadFrom(dir, c.text);
    EXPECT_EQ(r.settings.maxRamMB, c.ram) << c.text;
    EXPECT_EQ(r.settings.width, c.width) << c.text;
    EXPECT_EQ(r.settings.height, c.height) << c.text;
    EXPECT_EQ(r.settings.profiles.size(), c.profiles) << c.text;
  }
}

TEST(Settings, MissingFileGivesDefaultsWithoutMessage) {
  testing::TempDir dir;
  auto r = loadSettingsChecked(dir.path());
  EXPECT_TRUE(r.message.empty());
  // A missing file is NotFound: no message, nothing moved, plain defaults.
  EXPECT_EQ(r.settings, Settings{});
}

TEST(Settings, DamagedFilesAreKeptAndReported) {
  // A truncated object, a wrong value type, bytes that are not valid text, an object where an
  // array belongs, and an array as the root.
  const char* cases[] = {R"({"username":"Alex_1","maxRamMB":40)", R"({"maxRamMB":"lots"})", "\xff\xfe{}",
                         R"({"servers":{"a":1}})", "[]"};
  for (const char* text : cases) {
    testing::TempDir dir;
    auto r = loadFrom(dir, text);
    EXPECT_EQ(r.settings, Settings{}) << text;
    // The damaged file no longer exists under its own name, because it was moved aside.
    EXPECT_FALSE(std::filesystem::exists(dir / "launcher.json"));
    std::vector<std::filesystem::path> kept;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
      kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u) << text;
    std::string name = kept[0].filename().string();
    EXPECT_EQ(name.rfind("launcher.json.broken-", 0), 0u) << name;
    // The name has the same fixed length as this sample, so the timestamp is the only suffix.
    EXPECT_EQ(name.size(), std::string("launcher.json.broken-20250314-093015").size()) << name;
    EXPECT_EQ(*readFile(kept[0]), text); // the damaged bytes are never lost
    EXPECT_EQ(r.message, "Your launcher settings file was damaged, so the defaults are in use. The old file "
                         "was kept as " +
                             name + ".");
    // The next load finds no file: plain defaults and no message.
    EXPECT_TRUE(loadSettingsChecked(dir.path()).message.empty());
  }
}

TEST(Settings, TwoDamagedFilesInOneSecondBothSurvive) {
  testing::TempDir dir;
  loadFrom(dir, "{one");
  // Both moves fall in the same second, so the second link meets EEXIST and takes the name with
  // "-2" appended.
  loadFrom(dir, "{two");
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++n;
  }
  EXPECT_EQ(n, 2);
}

// A game root below `base` whose path leaves room for launcher.json but not for its ".broken-" name, so a
// move there fails for every user, root included. Empty when the folders cannot be made.
std::string tooDeepForTheBrokenName(std::string root) {
  root += "/deep";
  if (::mkdir(root.c_str(), 0700) != 0) return {};
  // want is 4095 minus 18, so root plus "/launcher.json.tmp" still fits in a 4095-character path,
  // but the longer ".broken-" name does not.
  const size_t want = 4095 - std::string("/launcher.json.tmp").size();
  while (root.size() < want) {
    // The minus one leaves room for the slash; 200-character parts stay under the usual 255-byte
    // limit for one name.
    size_t n = std::min<size_t>(200, want - root.size() - 1);
    if (n == 0) break;
    root += "/" + std::string(n, 'd');
    if (::mkdir(root.c_str(), 0700) != 0) return {};
  }
  return root;
}

TEST(Settings, DamagedFileThatCannotBeMovedGetsTheOtherMessage) {
  testing::TempDir dir;
  std::string root = tooDeepForTheBrokenName(dir.path().string());
  ASSERT_FALSE(root.empty());
  ASSERT_TRUE(writeFile(root + "/launcher.json", "{bad"));
  // Decoding fails, and both link and rename fail on the name's length, so keepBroken returns
  // nothing; keepFile stays false in this damaged-file branch.
  auto r = loadSettingsChecked(root);
  EXPECT_EQ(r.message, "Your launcher settings file is damaged, so the defaults are in use.");
  EXPECT_EQ(r.settings, Settings{});
  EXPECT_EQ(*readFile(root + "/launcher.json"), "{bad"); // still there, untouched
}

// A settings file that is there but cannot be read (here a folder in its place, which fails for every
// user) is never saved over: it is moved aside like a damaged one, or when that fails too, marked to keep.
TEST(Settings, UnreadableFileIsKeptAsideAndNeverSavedOver) {
  testing::TempDir dir;
  // A folder at launcher.json makes readFile fail with an error other than NotFound.
  std::filesystem::create_directories(dir / "launcher.json");
  ASSERT_TRUE(writeFile(dir / "launcher.json" / "inside", "x"));
  auto r = loadSettingsChecked(dir.path());
  EXPECT_EQ(r.settings, Settings{});
  EXPECT_FALSE(r.keepFile);
  std::string kept;
  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    kept = e.path().filename().string();
  EXPECT_EQ(kept.rfind("launcher.json.broken-", 0), 0u) << kept;
  EXPECT_EQ(r.message, "Your launcher settings file couldn't be read, so the defaults are in use. The old "
                       "file was kept as " +
                           kept + ".");
  // The folder was moved whole, with its contents intact.
  EXPECT_TRUE(std::filesystem::exists(dir / kept / "inside"));

  // No room for the ".broken-" name: left where it is, and the load says it must not be saved over.
  std::string root = tooDeepForTheBrokenName(dir.path().string());
  ASSERT_FALSE(root.empty());
  std::filesystem::create_directories(root + "/launcher.json");
  auto stuck = loadSettingsChecked(root);
  // keepFile is set only when the file is unreadable and the move also fails.
  EXPECT_TRUE(stuck.keepFile);
  EXPECT_EQ(stuck.message, "Your launcher settings file couldn't be read, so the defaults are in use and "
                           "changes won't be saved over it.");
  EXPECT_TRUE(std::filesystem::is_directory(root + "/launcher.json"));
}

TEST(Settings, SaveWritesOrderedIndentedPrivateFile) {
  testing::TempDir dir;
  Settings s;
  s.username = "Alex_1";
  s.hubSession = ""; // an empty protected value is left out
  s.servers = {{"s1", "Home", "mc.example", 25565}};
  auto root = dir / "nested/root";
  ASSERT_TRUE(SaveSettings(root, s));
  auto text = *readFile(root / "launcher.json");
  // Keys follow fyFields order; empty fields marked OmitEmpty are absent, and sync still appears
  // as {}.
  EXPECT_EQ(text, "{\n  \"username\": \"Alex_1\",\n  \"maxRamMB\": 3072,\n  \"closeOnLaunch\": true,\n"
                  "  \"fullscreen\": false,\n  \"javaPath\": \"\",\n  \"importResourcePacks\": true,\n"
                  "  \"optifineDisabled\": false,\n  \"width\": 1280,\n  \"height\": 720,\n"
                  "  \"servers\": [\n    {\n      \"id\": \"s1\",\n      \"name\": \"Home\",\n"
                  "      \"host\": \"mc.example\",\n      \"port\": 25565\n    }\n  ],\n  \"sync\": {}\n}");
  struct stat st {};
  ::stat((root / "launcher.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat(root.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // No temporary file is left behind once the save completes.
  EXPECT_FALSE(std::filesystem::exists(root / "launcher.json.tmp"));
}

TEST(Settings, EverythingRoundTrips) {
  testing::TempDir dir;
  Settings s;
  s.username = "Alex_1";
  s.profiles = {"Alex_1", "Steve"};
  s.jvmArgs = "-XX:+UseG1GC";
  // A chained assignment sets all six flags to true.
  s.reduceMotion = s.lite = s.introOff = s.soundsOff = s.shadersByLauncher = s.hideActivity = true;
  s.friends = {"Steve"};
  s.newsRead = {"n1"};
  s.hubSession = "fyseal:AAAA";
  s.hubUser = "Alex_1";
  s.hubKey = HubKeyOverride{"https://hub", "old", "new"};
  s.closeAction = "tray";
  s.cpuCores = 4;
  s.priority = "high";
  s.wardrobe["Alex_1"] = SkinChoice{"abc", "slim", "cape1", {{"hat", "crown"}}, {"wave"}};
  s.skinLibrary = {{"abc", "Mine", "slim", "2025-01-01T00:00:00Z"}};
  s.cosmeticsSynced["Alex_1"] = {{"hat", "crown"}};
  s.sync.off = true;
  s.sync.skip = {"options.txt"};
  // icon is empty, so it is omitted on save and must come back empty on load.
  s.installedMods["mr:abc"] = InstalledMod{"modrinth", "abc", "v1", "Mod", "1.0", "sha", "", "1.8.9", "now"};
  s.launcherId = std::string(32, 'a');
  s.serverInterests = {"pvp"};
  ASSERT_TRUE(SaveSettings(dir.path(), s));
  auto r = loadSettingsChecked(dir.path());
  EXPECT_TRUE(r.message.empty());
  // The defaulted == compares every field, nested types included.
  EXPECT_EQ(r.settings, s);
}

TEST(Settings, KilledSaveNeverLeavesATornFile) {
  testing::TempDir dir;
  Settings a, b;
  a.username = "Alex_1";
  b.username = "Steve";
  // Twenty thousand entries make b's file large, so a kill is likely to land in the middle of a
  // write.
  b.newsRead.assign(20000, "news-item-identifier"); // large enough that a write takes a while
  ASSERT_TRUE(SaveSettings(dir.path(), a));
  for (int round = 0; round < 6; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child saves in an endless loop and only ends when SIGKILL arrives.
    if (pid == 0) {
      for (;;) {
        (void)SaveSettings(dir.path(), b);
        (void)SaveSettings(dir.path(), a);
      }
    }
    // The sleep grows each round, so the kills land at different points of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(15 + round * 7));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    auto r = loadSettingsChecked(dir.path());
    // A torn file would fail to decode and produce a message, so an empty message shows a whole
    // file was found.
    ASSERT_TRUE(r.message.empty()) << r.message;
    EXPECT_TRUE(r.settings.username == "Alex_1" || r.settings.username == "Steve");
  }
}

TEST(MemoryCeiling, Table) {
  struct Case {
    int64_t total;
    int ceiling;
  };
  // For example, 8192-1024 gives 7168; 4000-1024 gives 2976, rounded down to a multiple of 512
  // gives 2560; 6143 gives 5119, which rounds to 4608; 0 is clamped up to 2048; 17408 is capped at
  // 16384.
  const Case cases[] = {{8192, 7168}, {2048, 2048}, {65536, 16384}, {0, 2048},
                        {4000, 2560}, {3584, 2560}, {17408, 16384}, {6143, 4608}};
  for (const auto& c : cases)
    EXPECT_EQ(memoryCeilingMB(c.total), c.ceiling) << c.total;

  // With a ceiling of 7168: 512 is raised to 1024, 1024 and 3072 stay, and 9000 is lowered to
  // 7168.
  const std::pair<int, int> applied[] = {{512, 1024}, {1024, 1024}, {3072, 3072}, {9000, 7168}};
  for (auto [stored, want] : applied) {
    Settings s;
    s.maxRamMB = stored;
    applyMemoryCeiling(s, 7168);
    EXPECT_EQ(s.maxRamMB, want) << stored;
  }
}

} // namespace
} // namespace fy
