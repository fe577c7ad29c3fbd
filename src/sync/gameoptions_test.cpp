// The options.txt format, merging and the import from the stock game folder.
#include "sync/gameoptions.h"

#include "content/packs.h"
#include "platform/process.h"
#include "sync/backups.h"
#include "util/files.h"
#include "util/json.h"
#include "util/testing.h"

#include <gtest/gtest.h>
#include <zip.h>

namespace fy {
namespace {

namespace fs = std::filesystem;

// A real options file from the shared samples; nothing when they are not beside the source tree.
std::optional<std::string> fixture(const char* name) {
  // A missing samples folder gives nothing for the caller to skip; a sample that is present but
  // unreadable fails the test and also gives nothing.
  auto dir = testing::sharedFixtures();
  if (!dir) return std::nullopt;
  auto r = readFile(*dir / name);
  EXPECT_TRUE(r) << r.error().text;
  return r ? std::optional<std::string>(*r) : std::nullopt;
}
// GTEST_SKIP returns from the enclosing function, so this goes directly in test bodies, after any
// checks that must run without the samples.
#define FIXTURE_OR_SKIP(var, name)                                                                           \
  const auto var##Found = fixture(name);                                                                     \
  if (!var##Found) GTEST_SKIP() << "needs " << name << " from the shared samples";                           \
  const std::string var = *var##Found

// Stands in for the newer game's file where the shared samples are absent.
const char* kNewerOptions =
    "version:1343\nfov:0.0\nlang:zh_cn\nresourcePacks:[]\nkey_key.jump:key.keyboard.space\n";

// ASSERT here returns only from put, not from the calling test.
void put(const fs::path& path, std::string_view text) {
  ASSERT_TRUE(makeDirs(path.parent_path(), 0755));
  ASSERT_TRUE(writeFile(path, text));
}

std::string text(const fs::path& path) {
  return readFile(path).value_or("(missing)");
}

// A one-entry zip. The buffer source does not free body, and zip_close reads it, so body must
// outlive the close.
void zipWith(const fs::path& path, const std::string& name, const std::string& body) {
  ASSERT_TRUE(makeDirs(path.parent_path(), 0755));
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  zip_source_t* src = zip_source_buffer(za, body.data(), body.size(), 0);
  zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  ASSERT_EQ(zip_close(za), 0);
}

// Traced: the CR after "fov:0.5" is dropped; ":nokey", "no colon here" and the blank line are
// skipped; "big:" plus 1 MiB is over the limit and skipped, yet "after:1" is still read; "end:"
// without a newline gives an empty value.
TEST(OptionsFile, ParseAndWrite) {
  const std::string big(1 << 20, 'x');
  const std::string in = "fov:0.5\r\n:nokey\nno colon here\n\nlastServer:play.example.net:25565\r\n"
                         "key_key.jump:57\nbig:" +
                         big + "\nafter:1\nend:";
  auto lines = parseOptions(in);
  EXPECT_EQ(lines, (std::vector<optLine>{{"fov", "0.5"},
                                         {"lastServer", "play.example.net:25565"},
                                         {"key_key.jump", "57"},
                                         {"after", "1"},
                                         {"end", ""}}));
  // A newline is added after "end:".
  EXPECT_EQ(formatOptions(lines),
            "fov:0.5\nlastServer:play.example.net:25565\nkey_key.jump:57\nafter:1\nend:\n");
  // A line of exactly 1 MiB is still read.
  EXPECT_EQ(parseOptions("a:" + std::string((1 << 20) - 2, 'y')).size(), 1u);
  // The real file survives a round trip line for line.
  FIXTURE_OR_SKIP(real, "options-1.8.9.txt");
  // Holds only while the sample has no line that parseOptions drops.
  EXPECT_EQ(formatOptions(parseOptions(real)), real.ends_with('\n') ? real : real + "\n");
}

TEST(OptionsFile, SharingLeavesThisPCsValues) {
  // fullscreen, maxFps and overrideWidth go; the rest keep their order.
  EXPECT_EQ(shareableOptions("fov:1\nfullscreen:true\nmaxFps:120\nlang:en_US\noverrideWidth:1920\n"),
            "fov:1\nlang:en_US\n");
  const std::string local = "fullscreen:false\nfov:0.2\nmipmapLevels:4\nonlyHere:1\nonlyHere:2\nguiScale:2\n";
  const std::string incoming =
      "guiScale:3\nfullscreen:true\nmaxFps:260\nfov:0.9\nguiScale:1\nmipmapLevels:0\n";
  // maxFps is machine-specific and absent locally, so it goes; the second guiScale and second
  // onlyHere are dropped as repeats.
  EXPECT_EQ(mergeOptions(local, incoming),
            "guiScale:3\nfullscreen:false\nfov:0.9\nmipmapLevels:4\nonlyHere:1\n");
}

TEST(OptionsFile, ImportFromAnOldGameTakesEveryOption) {
  FIXTURE_OR_SKIP(stock, "options-1.8.9.txt");
  // No version line, so every stock key except machine-specific and pack-list keys is laid over
  // this file.
  auto r = importOptions("fullscreen:false\nfov:0.1\nmine:1\n", stock);
  auto lines = parseOptions(r.bytes);
  auto value = [&](std::string_view k) -> std::string {
    for (const auto& l : lines)
      if (l.key == k) return l.value;
    return "(none)";
  };
  // The current file's order stands: stock keys it already has are replaced where they are.
  EXPECT_EQ(lines[0], (optLine{"fullscreen", "false"})); // machine-specific: ours stays
  EXPECT_EQ(lines[1].key, "fov");                        // replaced in its place
  EXPECT_NE(lines[1].value, "0.1");
  EXPECT_EQ(lines[2], (optLine{"mine", "1"}));
  EXPECT_EQ(value("key_key.jump"), "57");
  EXPECT_EQ(value("lang"), "en_US");
  EXPECT_EQ(value("resourcePacks"), "(none)");
  EXPECT_EQ(value("lastServer"), "(none)");
  int machine = 0, excluded = 0;
  for (const auto& l : parseOptions(stock)) {
    if (machineSpecificKey(l.key)) ++machine;
    if (l.key == "resourcePacks" || l.key == "incompatibleResourcePacks") ++excluded;
  }
  // Every stock line counts except machine-specific and pack-list lines.
  EXPECT_EQ(r.count, static_cast<int>(parseOptions(stock).size()) - machine - excluded);
}

TEST(OptionsFile, ImportFromANewerGameTakesBindingsAndTheListedKeys) {
  FIXTURE_OR_SKIP(newer, "options-newer.txt");
  // "-98" is a numeric binding; "12345" has five digits and is left out.
  auto r = importOptions("fov:0.1\nlang:en_US\nkey_key.jump:57\n",
                         newer + "key_key.custom:-98\nkey_key.big:12345\n");
  auto lines = parseOptions(r.bytes);
  auto value = [&](std::string_view k) -> std::string {
    for (const auto& l : lines)
      if (l.key == k) return l.value;
    return "(none)";
  };
  EXPECT_EQ(r.count, 31); // the 30 listed keys the file has, and one numeric binding
  EXPECT_EQ(value("lang"), "zh_CN");
  // The stock binding is not numeric, so the current value stays.
  EXPECT_EQ(value("key_key.jump"), "57"); // "key.keyboard.space" means nothing to this game
  EXPECT_EQ(value("key_key.custom"), "-98");
  EXPECT_EQ(value("key_key.big"), "(none)");
  EXPECT_EQ(value("autoJump"), "(none)");
  EXPECT_EQ(value("version"), "(none)");
  EXPECT_EQ(value("fullscreen"), "(none)");
}

TEST(OptionsFile, JoinAnd) {
  EXPECT_EQ(joinAnd({}), "");
  EXPECT_EQ(joinAnd({"12 options"}), "12 options");
  EXPECT_EQ(joinAnd({"a", "b"}), "a and b");
  EXPECT_EQ(joinAnd({"12 options", "3 servers", "2 resource packs"}),
            "12 options, 3 servers and 2 resource packs");
}

// A player's computer: the launcher's game root and the stock game's folder under one fake home.
struct Home {
  // Members initialize in order: the temp dir exists before HOME points at it, and with APPDATA
  // unset only HOME's stock folder can be found.
  testing::TempDir dir;
  testing::ScopedEnv home{"HOME", dir.path().string()};
  testing::ScopedEnv appdata{"APPDATA", std::nullopt};
  fs::path game = dir / ".ferrowynd";
  fs::path stock = dir / ".minecraft";
  // Begins minus ends; zero after an import shows the guard was released.
  int writers = 0;
  // Makes beginFileWrites fail, as it does while the game runs.
  bool playing = false;

  // The lambdas capture this, so the Home must outlive the context.
  ImportContext context(MergeServersDat merge = serversMergeCodec()) {
    ImportContext c;
    c.gameDir = game;
    c.beginFileWrites = [this]() -> Result<> {
      if (playing) return fail("refused");
      ++writers;
      return {};
    };
    c.endFileWrites = [this] { --writers; };
    c.mergeServersDat = std::move(merge);
    return c;
  }

  void stockWithPacks() {
    // The real file, with its enabled packs swapped for these two.
    std::string options = fixture("options-newer.txt").value_or(kNewerOptions);
    // kNewerOptions also has a resourcePacks line, so the find succeeds without the samples too.
    const size_t at = options.find("resourcePacks:");
    ASSERT_NE(at, std::string::npos);
    options.replace(at, options.find('\n', at) - at, "resourcePacks:[\"file/Old.zip\",\"New\"]");
    put(stock / "options.txt", options);
    zipWith(stock / "resourcepacks/Old.zip", "pack.mcmeta", "\xEF\xBB\xBF{\"pack\": {\"pack_format\": 1}}");
    put(stock / "resourcepacks/New/pack.mcmeta", R"({"pack": {"pack_format": 6}})");
    put(stock / "resourcepacks/New/assets/a.png", "png");
    // notes.txt is neither a folder nor a zip, and NoMeta has no pack.mcmeta; the test below
    // expects neither to be copied.
    put(stock / "resourcepacks/notes.txt", "not a pack");
    put(stock / "resourcepacks/NoMeta/a.png", "png");
  }
};

TEST(ImportFromMinecraft, OptionsAndPacksWithABackup) {
  FIXTURE_OR_SKIP(newer, "options-newer.txt"); // the counts below are the real file's
  Home h;
  h.stockWithPacks();
  const std::string before = "fullscreen:true\nfov:0.1\nmaxFps:144\n";
  put(h.game / "options.txt", before);

  // "shaders" is not a known item and is ignored.
  auto r = ImportFromMinecraft(h.context(), {"options", "packs", "shaders"});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->message, "Imported 30 options and 2 resource packs from the Minecraft Launcher.");
  EXPECT_TRUE(r->changed);
  EXPECT_EQ(h.writers, 0);

  auto backups = listBackups(h.game);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(text(backups[0] / "options.txt"), before);

  const std::string now = text(h.game / "options.txt");
  // importOptions never copies resourcePacks, so this line comes from the packs step; the current
  // file's lines follow in their own order.
  EXPECT_TRUE(now.starts_with("resourcePacks:[\"Old.zip\"]\nfullscreen:true\nfov:")) << now;
  EXPECT_NE(now.find("maxFps:144\n"), std::string::npos);
  EXPECT_NE(now.find("lang:zh_CN\n"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(h.game / "resourcepacks/Old.zip"));
  EXPECT_EQ(text(h.game / "resourcepacks/New/assets/a.png"), "png");
  EXPECT_FALSE(fs::exists(h.game / "resourcepacks/notes.txt"));
  EXPECT_FALSE(fs::exists(h.game / "resourcepacks/NoMeta"));
  EXPECT_EQ(text(h.game / "ferrowynd/packs-imported").size(), 107u);

  // A second import copies nothing new and takes the enabled list no more.
  put(h.game / "options.txt", "resourcePacks:[]\n");
  r = ImportFromMinecraft(h.context(), {"packs"});
  ASSERT_TRUE(r) << r.error().text;
  // Both packs are already in the game folder, so none are copied.
  EXPECT_EQ(r->message, "Imported 0 resource packs from the Minecraft Launcher.");
  EXPECT_EQ(text(h.game / "options.txt"), "resourcePacks:[]\n");
}

TEST(ImportFromMinecraft, RefusalsAndNothingToDo) {
  {
    Home h;
    // No stock folder exists under the fake home; writers back at zero shows the guard is released
    // even on this failure.
    auto r = ImportFromMinecraft(h.context(), {"options"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "couldn't find the Minecraft Launcher's folder (.minecraft)");
    EXPECT_EQ(h.writers, 0);
  }
  {
    Home h;
    h.stockWithPacks();
    // Nothing asked for is known, so no note is made and changed is false.
    auto r = ImportFromMinecraft(h.context(), {"maps"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message, "Nothing to import from the Minecraft Launcher.");
    EXPECT_FALSE(r->changed);
  }
  {
    Home h;
    h.stockWithPacks();
    h.playing = true;
    auto r = ImportFromMinecraft(h.context(), {"options", "packs"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "close Minecraft first");
    // The refusal comes before the game folder is even created.
    EXPECT_FALSE(fs::exists(h.game));
  }
  {
    // The launcher's own game root is never its own stock folder.
    Home h;
    // HOME's stock folder is now the game root and APPDATA is unset, so no stock folder is left.
    h.game = h.stock;
    h.stockWithPacks();
    auto r = ImportFromMinecraft(h.context(), {"options"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "couldn't find the Minecraft Launcher's folder (.minecraft)");
  }
}

// Runs the NBT peer under Node (prismarine-nbt) and returns what it printed.
std::string nbtTool(const std::vector<std::string>& args) {
  // A 30-second limit and a 1 MiB output cap; a failed run records a test failure and returns
  // empty output.
  std::vector<std::string> argv = {"node", std::string(FY_SOURCE_DIR) + "/tests/peers/nbt.mjs"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = runCaptured(argv, std::chrono::seconds(30), 1 << 20);
  EXPECT_TRUE(r && r->code == 0) << (r ? r->output : r.error().text);
  return r ? r->output : "";
}

TEST(ImportFromMinecraft, ServersMergeIntoTheGamesList) {
  Home h;
  h.stockWithPacks();
  ASSERT_TRUE(makeDirs(h.game, 0755));
  // The stock entry whose address differs from "Mine" only in letter case must not be added, so
  // only "Ours" is new and "Mine" keeps its hidden flag.
  nbtTool({"write-servers", (h.stock / "servers.dat").string(),
           R"([{"name":"Hypixel","ip":"MC.Hypixel.net"},{"name":"Ours","ip":"play.ferrowynd.net"}])"});
  nbtTool({"write-servers", (h.game / "servers.dat").string(),
           R"([{"name":"Mine","ip":"mc.hypixel.net","hidden":0}])"});
  const std::string before = text(h.game / "servers.dat");

  auto r = ImportFromMinecraft(h.context(), {"servers", "packs"});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->message, "Imported 1 server and 2 resource packs from the Minecraft Launcher.");
  EXPECT_EQ(json::parse(nbtTool({"read-servers", (h.game / "servers.dat").string()})).value(),
            json::parse(R"([{"name":"Mine","ip":"mc.hypixel.net","hidden":0},
                            {"name":"Ours","ip":"play.ferrowynd.net"}])")
                .value());
  // Any backup holding the old servers.dat will do.
  bool backedUp = false;
  for (const auto& b : listBackups(h.game))
    backedUp = backedUp || text(b / "servers.dat") == before;
  EXPECT_TRUE(backedUp);
}

TEST(Backups, NamedByTimeAndPrunedToFive) {
  testing::TempDir dir;
  put(dir / "options.txt", "fov:1\n");
  put(dir / "ferrowynd/sync-backups/20200101-101010/options.txt", "old\n"); // an older, local-time name
  put(dir / "ferrowynd/sync-backups/not-a-backup/x", "x");
  // servers.dat is absent, so each backup holds options.txt alone; with the old folder that makes
  // seven, and pruning leaves the five newest.
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(backupGameFiles(dir.path(), {"options.txt", "servers.dat"}));
  auto all = listBackups(dir.path());
  ASSERT_EQ(all.size(), 5u);
  for (const auto& b : all) {
    EXPECT_TRUE(backupTime(b.filename().string())) << b;
    EXPECT_EQ(text(b / "options.txt"), "fov:1\n");
    EXPECT_FALSE(fs::exists(b / "servers.dat"));
  }
  // Folders that backupTime rejects are neither listed nor removed.
  EXPECT_TRUE(fs::exists(dir / "ferrowynd/sync-backups/not-a-backup"));
  // Month 13 fails the range check.
  EXPECT_FALSE(backupTime("20251399-101010.000-000"));
  // The milliseconds add to the UTC seconds; the counter "007" does not change the time.
  EXPECT_EQ(*backupTime("20250314-083015.123-007"),
            std::chrono::system_clock::from_time_t(1741941015) + std::chrono::milliseconds(123));
  // Nothing to copy: no backup.
  testing::TempDir empty;
  ASSERT_TRUE(backupGameFiles(empty.path(), {"options.txt"}));
  EXPECT_TRUE(listBackups(empty.path()).empty());
}

} // namespace
} // namespace fy
