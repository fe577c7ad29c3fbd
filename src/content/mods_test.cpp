// The mods folder: the rows the page shows for real jars, the locks of required mods, and the moves that
// switch, remove, bring back and add mods without ever losing a file.
#include "content/modjars_testing.h"
#include "content/mods.h"

#include "install/client.h"
#include "util/files.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

namespace fs = std::filesystem;

// Real jars, made the first time a test asks for them (javac and jar take seconds, so tests that only move
// files use plain bytes instead).
struct Jars {
  // Declared first, so it is built before the jars below, which use its folder and its compiled
  // class.
  testing::ModJars maker;
  // Each path stays empty when making that jar failed, which is what ok() checks.
  fs::path sprint, modList, modern, bare, dirty, bigInfo, noCode;

  Jars() {
    // Without working JDK tools no jar is made, and ok() reports false instead of the constructor
    // failing.
    if (!maker.ok()) return;
    auto make = [&](const std::string& name, const std::map<std::string, std::string>& files,
                    bool code = true) { return maker.make(name, files, code).value_or(fs::path()); };
    // The plain list shape, as most mods of this game version write it.
    sprint = make("sprint.jar", {{"mcmod.info", R"([{"modid":"bettersprint","name":"Better Sprint",
      "description":"Sprint\nwithout holding a key","version":"v2.1.0","mcversion":"1.8.9",
      "authorList":["Ann","  ","Bo"],"authors":["ignored"]}])"}});
    // The object shape with an unfilled build placeholder in the version.
    modList = make("modlist.jar", {{"mcmod.info", R"({"modListVersion":2,"modList":[{"modid":"ph",
      "name":"Placeholder Mod","version":"${version}","mcversion":"${mcversion}","authors":["Cy"]}]})"}});
    // A record for another game version whose authorList is a string, so one bad field drops only
    // itself.
    modern = make("modern.jar", {{"mcmod.info", R"([{"modid":"modern","name":"Modern Thing",
      "version":"3.0","mcversion":"1.12.2","authorList":"not a list"}])"}});
    // Only the compiled class and no mcmod.info; used wherever a test needs a real jar that says
    // nothing about itself.
    bare = make("bare.jar", {});
    // A name with invisible and control characters and 70 x's, and a version with a trailing NUL,
    // for the cleaning and cutting of row text.
    dirty = make("dirty.jar", {{"mcmod.info", R"([{"name":"Zap\u200bMod\u0007\u202e)" + std::string(70, 'x') +
                                                  R"(","version":"1.0\u0000"}])"}});
    // An mcmod.info over the 256 KiB cap (270000 padding bytes), which readModInfo must refuse.
    bigInfo = make("biginfo.jar",
                   {{"mcmod.info", R"([{"name":"Too Big","pad":")" + std::string(270000, 'p') + "\"}]"}});
    // Made with code=false, so it holds no class, only a pack description.
    noCode = make("nocode.jar", {{"pack.mcmeta", R"({"pack":{"pack_format":1}})"}}, false);
  }
  bool ok() const {
    for (const auto& p : {sprint, modList, modern, bare, dirty, bigInfo, noCode})
      if (p.empty()) return false;
    return true;
  }
};
// A function-local static makes the jars once, on first use, so tests that never call it never
// start javac.
const Jars& jars() {
  static const Jars made;
  return made;
}

struct ModsFolder : ::testing::Test {
  // dir is the game root and exe is the executable folder, whose mods subfolder requiredSource
  // looks in.
  testing::TempDir dir, exe;
  Config cfg;
  PackFiles pack;

  void SetUp() override {
    fs::create_directories(dir / "mods");
    fs::create_directories(exe / "mods");
  }
  // Built on each call, so a test can set cfg first; exeDir points at exe, so files placed there
  // count as server mods.
  Installer installer() {
    Installer in = NewInstaller(dir.path(), cfg);
    in.exeDir = exe.path();
    return in;
  }
  // copy_file throws if the name already exists, so each name is used once per test.
  void put(const fs::path& jar, const std::string& name) { fs::copy_file(jar, dir / "mods" / name); }
  // A file that only moves around needs no archive inside.
  void putBytes(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(writeFile(dir / "mods" / name, bytes)) << name;
  }
  // The real jars, for the tests that read them.
  const Jars& real() {
    const Jars& j = jars();
    // EXPECT rather than ASSERT, so each caller checks HasFailure and returns when the jars could
    // not be made.
    EXPECT_TRUE(j.ok()) << "javac and jar could not make the test jars";
    return j;
  }
  std::vector<std::string> names(const std::string& sub = "mods") {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / sub))
      out.push_back(e.path().filename().string());
    // Sorted because directory order is not fixed.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(ModNames, ModFilesAndPrettyNames) {
  for (const char* n : {"a.jar", "A.JAR", "b.zip", "c.Jar.disabled", "d.zip.disabled"})
    EXPECT_TRUE(isModFile(n)) << n;
  // "a.jar.DISABLED" fails because the suffix is case-sensitive; "a.disabled" has no mod extension
  // once the suffix is stripped.
  for (const char* n : {"a.jar.txt", "readme.txt", ".disabled", "a.disabled", "jar", "a.jar.DISABLED"})
    EXPECT_FALSE(isModFile(n)) << n;

  struct {
    const char* file;
    const char* pretty;
  } cases[] = {
      {"Better_Sprint-v2.1.0.jar", "Better Sprint"},
      {"JourneyMap-1.8.9-5.1.4.jar", "JourneyMap"},
      {"journeymap-1.8.9-5.1.4.jar.disabled", "journeymap"},
      {"1.8.9-tweaks.jar", "1.8.9 tweaks"}, // a version at the very start is the name itself
      {"Chat_Mod 2.0.zip", "Chat Mod"},
      {"NoVersion_Here.jar", "NoVersion Here"},
      {"mod-v2.jar", "mod v2"}, // one number without a dot is no version
      {"x.zip.jar", "x"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(prettyName(k.file), k.pretty) << k.file;

  EXPECT_EQ(forgeShort("1.8.9-11.15.1.2318-1.8.9", "1.8.9"), "11.15.1.2318");
}

TEST_F(ModsFolder, RequiredSources) {
  // Configured file names match regardless of case, so "serverthing.jar" is found.
  cfg.mods = {{.file = "ServerThing.JAR"}};
  // These are fnmatch globs compared in lower case: "OptiFine*" covers any name with that start,
  // and "emb?r-[0-9].jar" allows exactly one digit.
  cfg.requiredMods = {"OptiFine*", "emb?r-[0-9].jar"};
  // Only the "mods/" entry can lock; the config entry is there to be ignored.
  pack = {"mods/PackMod.jar", "config/PackMod.jar"};
  // A file beside the executable makes "Shipped.jar" a server mod, by its exact name only.
  ASSERT_TRUE(writeFile(exe / "mods/Shipped.jar", "jar"));
  auto in = installer();
  struct {
    const char* name;
    const char* source;
  } cases[] = {
      {"ferrowyndmap-2.1.jar", "core"},
      {"FerrowyndMap-X.JAR", "core"},
      {"ferrowyndmap-2.1.zip", ""},
      {"serverthing.jar", "server"},
      {"optifine_1.8.9_HD_U_L5.jar", "server"},
      {"EMBER-7.jar", "server"},
      {"ember-77.jar", ""},
      {"Shipped.jar", "server"},
      {"shipped.jar", ""}, // a file beside the launcher is found by its exact name
      {"packmod.JAR", "pack"},
      {"other.jar", ""},
  };
  for (const auto& k : cases)
    EXPECT_EQ(requiredSource(in, k.name, pack), k.source) << k.name;
  // A file of the pack outside its mods folder locks nothing.
  EXPECT_EQ(requiredSource(in, "PackMod.jar", {"config/PackMod.jar"}), "");
}

TEST_F(ModsFolder, ModInfoOfBothShapes) {
  const Jars& J = real();
  // Stops when real() recorded a failure, since the jar paths would be empty.
  if (HasFailure()) return;
  auto list = readModInfo(J.sprint);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->name, "Better Sprint");
  // readModInfo keeps the raw entries, blanks included; cleaning happens only in ListMods.
  EXPECT_EQ(list->authorList, (std::vector<std::string>{"Ann", "  ", "Bo"}));
  auto object = readModInfo(J.modList);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->name, "Placeholder Mod");
  // Placeholders are kept raw here as well; ListMods decides whether to show them.
  EXPECT_EQ(object->version, "${version}");
  // A field of the wrong type is dropped, not the whole record.
  auto modern = readModInfo(J.modern);
  ASSERT_TRUE(modern);
  EXPECT_EQ(modern->mcversion, "1.12.2");
  EXPECT_TRUE(modern->authorList.empty());

  ASSERT_TRUE(writeFile(dir / "text.jar", "not a zip"));
  // bare and noCode have no mcmod.info, bigInfo's is over the cap, and text.jar and absent.jar are
  // not archives at all.
  for (const auto& none : {J.bare, J.bigInfo, J.noCode, dir / "text.jar", dir / "absent.jar"})
    EXPECT_FALSE(readModInfo(none)) << none;
}

TEST_F(ModsFolder, ListRows) {
  const Jars& J = real();
  if (HasFailure()) return;
  cfg.mods = {{.file = "ServerThing.jar"}};
  // Even with this pattern, the OptiFine jar stays an unlocked "optifine" row, because ListMods
  // checks for it first.
  cfg.requiredMods = {"optifine*"};
  // A lower-case pack entry still locks "PackMod.jar", since the pack comparison ignores case.
  pack = {"mods/packmod.jar"};
  ASSERT_TRUE(writeFile(exe / "mods/Shipped.jar", "jar"));
  auto size = [](const fs::path& p) { return static_cast<int64_t>(fs::file_size(p)); };
  put(J.sprint, "Better_Sprint-v2.1.0.jar");
  put(J.modList, "placeholder.jar");
  put(J.modern, "modern-3.0.jar.disabled");
  // Several names share the bare jar, so their rows differ only by what the name makes
  // requiredSource and prettyName say.
  put(J.bare, "ferrowyndmap-2.1.jar");
  put(J.bare, "OptiFine_1.8.9_HD_U_L5.jar");
  put(J.bare, "ServerThing.jar");
  put(J.bare, "PackMod.jar");
  put(J.bare, "Shipped.jar");
  put(J.bare, "zeta_mod-1.0.jar");
  put(J.dirty, "dirty.jar");
  // Not an archive, yet still listed, with its 10-byte size and a name from prettyName.
  ASSERT_TRUE(writeFile(dir / "mods/notazip.jar", "plain text"));
  // Not mods: a folder with a mod's name, other files, an upload in progress.
  fs::create_directories(dir / "mods/folder.jar");
  ASSERT_TRUE(writeFile(dir / "mods/readme.txt", "x"));
  // The leading dot and ".part" make isModFile reject it, so an upload in progress never shows.
  ASSERT_TRUE(writeFile(dir / "mods/.upload-abc.part", "x"));

  auto in = installer();
  auto bare = size(J.bare);
  // Builds the expected row the way ListMods does for a jar without mcmod.info; locked sources get
  // lockReason's text.
  auto row = [](std::string id, std::string name, int64_t sz, std::string source) {
    ModView m;
    m.ID = id;
    // 9 is the length of ".disabled".
    m.File = id.ends_with(".disabled") ? id.substr(0, id.size() - 9) : id;
    m.Name = name;
    m.Size = sz;
    m.Enabled = !id.ends_with(".disabled");
    m.Source = source;
    if (source != "user" && source != "optifine") {
      m.Locked = true;
      m.LockReason = lockReason(source);
    }
    return m;
  };
  std::vector<ModView> want;
  ModView forge = row("forge", "Forge Mod Loader", 0, "loader");
  forge.File = forgeJar(in).filename().string();
  // The loader jar does not exist yet, so the row is off, has size 0 and carries the first-run
  // description.
  forge.Enabled = false;
  forge.Version = "11.15.1.2318";
  forge.Authors = "Forge team";
  forge.Description = "Loads every mod. It's installed with the client the first time you press Play.";
  want.push_back(forge);
  // Expected order: the loader first, then the four locked rows by display name, then the unlocked
  // rows by name ignoring case.
  ModView core = row("ferrowyndmap-2.1.jar", "Ferrowynd Core", bare, "core");
  core.Description = "World map, minimap, waypoints, HUD mods, home screen and loading screen.";
  want.push_back(core);
  want.push_back(row("PackMod.jar", "PackMod", bare, "pack"));
  want.push_back(row("ServerThing.jar", "ServerThing", bare, "server"));
  want.push_back(row("Shipped.jar", "Shipped", bare, "server"));
  ModView sprint = row("Better_Sprint-v2.1.0.jar", "Better Sprint", size(J.sprint), "user");
  sprint.Version = "2.1.0";
  // The description's line break became a blank.
  sprint.Description = "Sprint without holding a key";
  // The blank "  " entry is skipped, and "authors" is ignored because authorList has entries.
  sprint.Authors = "Ann, Bo";
  sprint.MC = "1.8.9";
  want.push_back(sprint);
  ModView modern = row("modern-3.0.jar.disabled", "Modern Thing", size(J.modern), "user");
  // Disabled but still read; "1.12.2" lacks "1.8", hence the warning.
  modern.Version = "3.0";
  modern.MC = "1.12.2";
  modern.Warn = "Made for Minecraft 1.12.2 \u2014 it will probably crash 1.8.9.";
  want.push_back(modern);
  // 10 is the byte length of "plain text".
  want.push_back(row("notazip.jar", "notazip", 10, "user"));
  ModView optifine = row("OptiFine_1.8.9_HD_U_L5.jar", "OptiFine", bare, "optifine");
  optifine.Version = "HD U L5";
  optifine.Description = "Shaders, connected textures, zoom and FPS options.";
  want.push_back(optifine);
  // The "${version}" version is dropped, while "${mcversion}" is shown and raises no warning.
  ModView placeholder = row("placeholder.jar", "Placeholder Mod", size(J.modList), "user");
  placeholder.Authors = "Cy";
  placeholder.MC = "${mcversion}";
  want.push_back(placeholder);
  // Invisible and control characters go before the name is cut to 60 characters.
  ModView dirty = row("dirty.jar", "ZapMod" + std::string(53, 'x') + "\u2026", size(J.dirty), "user");
  // The version's trailing NUL is dropped too. The name above is 6 letters, 53 x's and the mark
  // the cut adds: 60 characters.
  dirty.Version = "1.0";
  want.push_back(dirty);
  want.push_back(row("zeta_mod-1.0.jar", "zeta mod", bare, "user"));

  auto got = ListMods(in, pack);
  // Rows are compared as compact JSON, so every field and the row order must match; empty optional
  // fields are left out on both sides.
  EXPECT_EQ(json::writeCompact(json::encodeValue(got)), json::writeCompact(json::encodeValue(want)));

  // With the loader installed its row is on and carries the jar's size.
  fs::create_directories(forgeJar(in).parent_path());
  // A 1234-byte regular file is enough for forgeRow to count the loader as installed.
  ASSERT_TRUE(writeFile(forgeJar(in), std::string(1234, 'f')));
  auto withForge = ListMods(in, pack);
  EXPECT_TRUE(withForge.front().Enabled);
  EXPECT_EQ(withForge.front().Size, 1234);
  EXPECT_EQ(withForge.front().Description,
            "Loads every mod. Installed with the client, outside the mods folder.");
}

// Without the folder, the scan's error ends it at once and only the loader row remains.
TEST_F(ModsFolder, ListWithoutFolder) {
  fs::remove_all(dir / "mods");
  auto rows = ListMods(installer(), pack);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ID, "forge");
}

TEST_F(ModsFolder, ModPathNames) {
  putBytes("x.jar", "bare");
  auto in = installer();
  EXPECT_EQ(*modPath(in, "x.jar"), dir / "mods/x.jar");
  // Each of these fails plainModName, so none reaches the filesystem.
  for (const char* bad : {"", "../x.jar", "sub/x.jar", "sub\\x.jar", "c:x.jar", "x.txt", ".", ".."})
    EXPECT_EQ(modPath(in, bad).error().text, "unknown mod") << bad;
  auto gone = modPath(in, "y.jar");
  EXPECT_EQ(gone.error().text, "that mod isn't in the mods folder any more");
  EXPECT_TRUE(gone.error().is(ErrorKind::NotFound));
}

TEST_F(ModsFolder, ToggleKeepsRequiredModsOn) {
  cfg.requiredMods = {"needed*"};
  putBytes("x.jar", "bare");
  putBytes("needed.jar", "bare");
  putBytes("needed-off.jar.disabled", "bare");
  auto in = installer();
  ASSERT_TRUE(SetModEnabled(in, "x.jar", false, pack));
  EXPECT_EQ(names(), (std::vector<std::string>{"needed-off.jar.disabled", "needed.jar", "x.jar.disabled"}));
  // Asking for the current state succeeds with no move.
  ASSERT_TRUE(SetModEnabled(in, "x.jar.disabled", false, pack)) << "already off: nothing to do";
  ASSERT_TRUE(SetModEnabled(in, "x.jar.disabled", true, pack));
  EXPECT_TRUE(fs::exists(dir / "mods/x.jar"));

  // Both names present: the other copy is never overwritten.
  putBytes("x.jar.disabled", "modern bytes");
  // x.jar and x.jar.disabled now both exist, so switching off must fail and leave the 12-byte file
  // untouched.
  auto taken = SetModEnabled(in, "x.jar", false, pack);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text, "x.jar.disabled already exists in the mods folder");
  EXPECT_EQ(fs::file_size(dir / "mods/x.jar.disabled"), 12u);

  // "needed.jar" matches needed* and so may not be switched off; "forge" is refused by its row ID.
  for (const char* id : {"forge", "needed.jar"})
    EXPECT_EQ(SetModEnabled(in, id, false, pack).error().text, kRequiredModError) << id;
  // A required mod switched off outside the launcher may be switched on here.
  EXPECT_TRUE(SetModEnabled(in, "needed-off.jar.disabled", true, pack));
  EXPECT_TRUE(fs::exists(dir / "mods/needed-off.jar"));
  EXPECT_EQ(SetModEnabled(in, "gone.jar", true, pack).error().text,
            "that mod isn't in the mods folder any more");
  EXPECT_EQ(SetModEnabled(in, "../x.jar", true, pack).error().text, "unknown mod");
}

TEST_F(ModsFolder, RemoveAndRestore) {
  cfg.requiredMods = {"needed.jar"};
  putBytes("x.jar.disabled", "bare");
  putBytes("needed.jar", "bare");
  auto in = installer();
  // 31 January 2024, 17:45:02 local time; tm_year counts from 1900 and tm_mon from 0.
  std::tm tm{.tm_sec = 2, .tm_min = 45, .tm_hour = 17, .tm_mday = 31, .tm_mon = 0, .tm_year = 124};
  // -1 lets mktime work out daylight saving itself, so the stamp comes out as written.
  tm.tm_isdst = -1;
  auto at = std::chrono::system_clock::from_time_t(std::mktime(&tm)); // local time, as the name is
  auto removed = RemoveMod(in, "x.jar.disabled", pack, at);
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(*removed, dir / "mods-removed/20240131-174502_x.jar.disabled");
  EXPECT_FALSE(fs::exists(dir / "mods/x.jar.disabled"));
  // mods-removed is created with mode 0755 when the first removal needs it.
  EXPECT_EQ(fs::status(dir / "mods-removed").permissions() & fs::perms::all, fs::perms(0755));

  for (const char* id : {"forge", "needed.jar"})
    EXPECT_EQ(RemoveMod(in, id, pack).error().text, kRequiredModError) << id;
  // The file has already gone, so the removal ends at modPath's NotFound message.
  EXPECT_EQ(RemoveMod(in, "x.jar.disabled", pack).error().text, "that mod isn't in the mods folder any more");

  // Places outside mods-removed, and names that are not plain, are refused before anything moves.
  putBytes("keep.jar", "modern bytes");
  // Each case has either a removed path outside mods-removed, a file name that is not plain, or a
  // target that already exists.
  struct {
    fs::path removed;
    std::string file, error;
  } refused[] = {
      {"", "x.jar.disabled", "nothing to undo"},
      {dir / "mods/keep.jar", "y.jar", "nothing to undo"},
      {dir / "mods-removed/../mods/keep.jar", "y.jar", "nothing to undo"},
      {dir / "mods-removed/sub/20240131-174502_x.jar.disabled", "x.jar.disabled", "nothing to undo"},
      {dir / "mods-removed/..", "x.jar", "nothing to undo"},
      {*removed, "../x.jar.disabled", "unknown mod"},
      {*removed, "x.txt", "unknown mod"},
      {*removed, "keep.jar", "keep.jar is already back in the mods folder"},
  };
  for (const auto& k : refused) {
    auto r = RestoreMod(in, k.file, k.removed);
    ASSERT_FALSE(r) << k.removed;
    EXPECT_EQ(r.error().text, k.error) << k.removed << " " << k.file;
  }
  // None of the refusals moved anything.
  EXPECT_TRUE(fs::exists(*removed));
  EXPECT_TRUE(fs::exists(dir / "mods/keep.jar"));

  ASSERT_TRUE(RestoreMod(in, "x.jar.disabled", *removed));
  EXPECT_TRUE(fs::exists(dir / "mods/x.jar.disabled"));
  // A second Undo of the same removal finds the mod back already.
  EXPECT_EQ(RestoreMod(in, "x.jar.disabled", *removed).error().text,
            "x.jar.disabled is already back in the mods folder");
  // The successful restore emptied mods-removed.
  EXPECT_TRUE(names("mods-removed").empty());
}

TEST_F(ModsFolder, RequiredModsComeBackOn) {
  cfg.requiredMods = {"need*"};
  putBytes("needA.jar.disabled", "bare");
  putBytes("needB.jar", "bare");
  putBytes("needB.jar.disabled", "modern bytes"); // both names: the stale disabled copy goes
  putBytes("free.jar.disabled", "bare");
  // Matches need*, but it is not a mod file, so it stays off.
  ASSERT_TRUE(writeFile(dir / "mods/need-notes.txt.disabled", "x"));
  ASSERT_TRUE(EnableRequiredMods(installer(), pack));
  EXPECT_EQ(names(), (std::vector<std::string>{"free.jar.disabled", "need-notes.txt.disabled", "needA.jar",
                                               "needB.jar"}));
  // 4 bytes is the enabled copy ("bare"), which shows that the 12-byte disabled copy was deleted,
  // not moved over it.
  EXPECT_EQ(fs::file_size(dir / "mods/needB.jar"), 4u);
}

// A source that hands over a file's bytes in pieces, as the upload route does.
ModSource bytesOf(std::string bytes, size_t piece = 65536) {
  // The bytes are captured by value, so the source outlives the caller's string, and each call
  // replays them from the start.
  return [bytes = std::move(bytes), piece](const WriteChunk& w) -> Result<> {
    // substr past the end is clamped, so the last piece is shorter and empty bytes write nothing.
    // The writer's first error stops the loop and is returned.
    for (size_t at = 0; at < bytes.size(); at += piece)
      FY_CHECK(w(std::string_view(bytes).substr(at, piece)));
    return {};
  };
}

TEST_F(ModsFolder, AddTable) {
  const Jars& J = real();
  if (HasFailure()) return;
  auto jar = *readFile(J.bare);
  // The disabled copy alone makes "present.jar" count as taken.
  put(J.bare, "present.jar.disabled");
  auto in = installer();
  const std::string badName = "only .jar or .zip mod files with a plain file name can be added";
  struct {
    std::string name, bytes, stored, error;
  } cases[] = {
      {"Plain Mod-1.0.jar", jar, "Plain Mod-1.0.jar", ""},
      {"../evil.jar", jar, "evil.jar", ""},
      {"..\\..\\win.jar", jar, "win.jar", ""},
      {"  C:\\Users\\me\\Downloads\\spaced (1).jar  ", jar, "spaced (1).jar", ""},
      {"resources.zip", *readFile(J.noCode), "resources.zip", ""},
      {".hidden.jar", jar, "", badName},
      {"x.exe", jar, "", badName},
      {"a..b.jar", jar, "", badName},
      {"dir/", jar, "", badName},
      {"present.jar", jar, "", "present.jar is already installed"},
      {"nocode.jar", *readFile(J.noCode), "",
       "that jar has no code in it \u2014 is it a resource pack? Put packs in the resourcepacks folder"},
      {"notes.jar", "just some text", "", "that file isn't a valid mod (not a Java archive)"},
      {"big.jar", std::string(kMaxModUpload + 1, 'b'), "", "that file is too large to be a mod"},
  };
  for (const auto& k : cases) {
    auto r = AddMod(in, k.name, bytesOf(k.bytes));
    if (k.error.empty()) {
      ASSERT_TRUE(r) << k.name << ": " << r.error().text;
      EXPECT_EQ(*r, k.stored);
      EXPECT_EQ(*readFile(dir / "mods" / k.stored), k.bytes) << k.name;
    } else {
      ASSERT_FALSE(r) << k.name;
      EXPECT_EQ(r.error().text, k.error) << k.name;
    }
    // After every case, success or failure, no ".upload-" file may remain, which checks PartFile's
    // cleanup.
    for (const auto& n : names())
      EXPECT_FALSE(n.starts_with(".upload-")) << "left behind by " << k.name;
  }
  // The five stored names plus the disabled file placed first.
  EXPECT_EQ(names(), (std::vector<std::string>{"Plain Mod-1.0.jar", "evil.jar", "present.jar.disabled",
                                               "resources.zip", "spaced (1).jar", "win.jar"}));

  // Exactly 100 MiB is still a mod's size: the cap refuses only what lies beyond it.
  std::string exact(kMaxModUpload, 'z');
  // Exactly kMaxModUpload bytes in 1 MiB pieces pass the size check and fail only later as not an
  // archive, so the cap was not hit.
  EXPECT_EQ(AddMod(in, "exact.jar", bytesOf(exact, 1 << 20)).error().text,
            "that file isn't a valid mod (not a Java archive)");

  // A source that fails part way (the sender went away) leaves nothing behind.
  auto cut = AddMod(in, "cut.jar", [&](const WriteChunk& w) -> Result<> {
    // Ten bytes are written before the source fails. Its own error comes back, and the partial
    // file is unlinked.
    FY_CHECK(w(std::string_view(jar).substr(0, 10)));
    return fail("the upload was cut off");
  });
  EXPECT_EQ(cut.error().text, "the upload was cut off");
  // Still the six names from before: neither cut.jar nor its temporary file remains.
  EXPECT_EQ(names().size(), 6u);
}

TEST_F(ModsFolder, OptiFineJarsGoToTheirHandoff) {
  const Jars& J = real();
  if (HasFailure()) return;
  auto jar = *readFile(J.bare);
  auto in = installer();
  std::string seen;
  // Reads the temporary file while it still exists and returns its own name, which AddMod passes
  // back unchanged.
  OptiFineHandoff handoff = [&](const fs::path& file, const std::string& name) -> Result<std::string> {
    seen = *readFile(file);
    return "taken:" + name;
  };
  EXPECT_EQ(*AddMod(in, "OptiFine_1.8.9_HD_U_L5.jar", bytesOf(jar), handoff),
            "taken:OptiFine_1.8.9_HD_U_L5.jar");
  EXPECT_EQ(seen, jar);
  // PartFile unlinks the temporary file even after a successful hand-off, and nothing is stored in
  // mods.
  EXPECT_TRUE(names().empty()) << "the hand-off's temporary file is gone too";
  // Another OptiFine build, and any OptiFine jar without a hand-off, is an ordinary mod.
  EXPECT_EQ(*AddMod(in, "OptiFine_1.12.2_HD_U_G5.jar", bytesOf(jar), handoff), "OptiFine_1.12.2_HD_U_G5.jar");
  EXPECT_EQ(*AddMod(in, "OptiFine_1.8.9_HD_U_M5.jar", bytesOf(jar)), "OptiFine_1.8.9_HD_U_M5.jar");
}

} // namespace
} // namespace fy
