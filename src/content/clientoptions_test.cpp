// Client options and HUD modules against a real game folder.
#include "content/clientoptions.h"

#include "util/files.h"
#include "util/testing.h"
#include "util/timefmt.h"

#include <gtest/gtest.h>

#include <thread>

namespace fy {
namespace {

namespace fs = std::filesystem;
using OJ = json::OJson;

// Reads and parses the HUD file. A read failure is reported, and it or a parse failure gives a
// null object that fails later comparisons.
OJ hudFile(const testing::TempDir& dir) {
  auto text = readFile(hudConfigPath(dir.path()));
  EXPECT_TRUE(text) << text.error().text;
  auto doc = json::parseOrdered(text.value_or("null"));
  return doc.value_or(OJ());
}

// ASSERT in a void helper only returns from the helper, so the calling test goes on.
void writeText(const fs::path& path, std::string_view text) {
  ASSERT_TRUE(makeDirs(path.parent_path(), 0755));
  ASSERT_TRUE(writeFile(path, text));
}

// Turns a result into text, so success and each error compare in one EXPECT_EQ.
std::string errorOf(const Result<>& r) {
  return r ? std::string("(no error)") : r.error().text;
}

TEST(ClientOptions, DefaultsWithNoFiles) {
  testing::TempDir dir;
  OJ v = ClientOptions(dir.path());
  // 7 + 8 + 14 = 29, the whole definition table.
  EXPECT_EQ(v["options"].size(), 7u);
  EXPECT_EQ(v["crosshair"].size(), 8u);
  EXPECT_EQ(v["minimap"].size(), 14u);
  EXPECT_EQ(v["options"]["keybindFix"], true);
  EXPECT_EQ(v["crosshair"]["style"], "vanilla");
  EXPECT_EQ(v["crosshair"]["color"], "#FFFFFF");
  EXPECT_EQ(v["crosshair"]["size"], 5);
  EXPECT_EQ(v["minimap"]["position"], "top-right");
  EXPECT_EQ(v["minimap"]["size"], 106);
  EXPECT_EQ(v["minimap"]["enabled"], true);
  // ax and ay are doubles here because Placement holds doubles.
  EXPECT_EQ(v["minimapPlace"], (OJ{{"x", 0.99}, {"y", 0.015}, {"ax", 1.0}, {"ay", 0.0}}));
  EXPECT_FALSE(fs::exists(hudConfigPath(dir.path()))); // reading never writes
}

TEST(ClientOptions, MapConfigIsTheFallbackForTheMinimap) {
  testing::TempDir dir;
  // Later lines win: enabled ends false and zoom ends 2, since the range of 7 is outside 0–2 and
  // is ignored.
  writeText(dir / "config/ferrowyndmap.cfg",
            "# map\nminimap {\n    B:minimap=true\n    I:minimapRange=1\n"
            "    B:minimap=false\n    I:minimapRange=2\n    I:minimapRange=7\n"
            "    B:showPlayers=false\n}\n");
  OJ v = ClientOptions(dir.path());
  EXPECT_EQ(v["minimap"]["enabled"], false);
  EXPECT_EQ(v["minimap"]["zoom"], 2);
  EXPECT_EQ(v["minimap"]["players"], false);
  // A stored value wins over the map's own file.
  writeText(hudConfigPath(dir.path()), R"({"minimap": {"enabled": true, "zoom": 0}})");
  v = ClientOptions(dir.path());
  EXPECT_EQ(v["minimap"]["enabled"], true);
  EXPECT_EQ(v["minimap"]["zoom"], 0);
  EXPECT_EQ(v["minimap"]["players"], false);
}

TEST(ClientOptions, StoredValuesAreReadAgainstTheirDefinitions) {
  testing::TempDir dir;
  // Each value tests one reading rule: "yes" and "50" are the wrong kind, 7.5 rounds, -2.5 rounds
  // to -3 and clamps, 99 clamps, and "Cross" is the wrong case. The size in the section is ignored
  // in favour of the scale.
  writeText(hudConfigPath(dir.path()), R"({
    "options": {"blockHit": true, "lowFire": "yes"},
    "crosshair": {"color": " ff8800 ", "size": 7.5, "gap": -2.5, "thickness": 99, "style": "Cross",
                  "opacity": "50"},
    "minimap": {"size": 200, "shading": "flat"},
    "modules": {"minimap": {"x": 0.5, "y": 0.4, "scale": 1.0189}}
  })");
  OJ v = ClientOptions(dir.path());
  EXPECT_EQ(v["options"]["blockHit"], true);
  EXPECT_EQ(v["options"]["lowFire"], false); // wrong kind: the default
  EXPECT_EQ(v["crosshair"]["color"], "#FF8800");
  EXPECT_EQ(v["crosshair"]["size"], 8); // half away from zero
  EXPECT_EQ(v["crosshair"]["gap"], 0);  // -3, then clamped
  EXPECT_EQ(v["crosshair"]["thickness"], 4);
  EXPECT_EQ(v["crosshair"]["style"], "vanilla"); // choices match exactly
  EXPECT_EQ(v["crosshair"]["opacity"], 100);
  EXPECT_EQ(v["minimap"]["size"], 108); // from the module's scale, never the section
  EXPECT_EQ(v["minimap"]["shading"], "flat");
  EXPECT_EQ(v["minimap"]["position"], "custom"); // dragged in game
  // ax and ay are absent from the file, so they read as 0.
  EXPECT_EQ(v["minimapPlace"], (OJ{{"x", 0.5}, {"y", 0.4}, {"ax", 0.0}, {"ay", 0.0}}));

  writeText(hudConfigPath(dir.path()),
            R"({"crosshair": {"color": "#ff88"}, "modules": {"minimap": {"scale": 9}}})");
  v = ClientOptions(dir.path());
  EXPECT_EQ(v["crosshair"]["color"], "#FFFFFF");
  EXPECT_EQ(v["minimap"]["size"], 265); // 2.5 × 106
}

TEST(ClientOptions, SetChecksAndStores) {
  testing::TempDir dir;
  struct Case {
    std::string section, key, value, error;
  } cases[] = {
      {"crosshair", "size", "7.6", ""},
      {"crosshair", "size", "13", "size must be between 1 and 12"},
      {"crosshair", "size", "0.5", "size must be between 1 and 12"},
      {"crosshair", "size", "\"7\"", "that value isn't valid for size"},
      {"crosshair", "size", "7,", "that value isn't valid"},
      {"crosshair", "opacity", "62.4", ""},
      {"crosshair", "color", "\"ff8800\"", ""},
      {"crosshair", "color", "\"#ff88\"", "that value isn't valid for color"},
      {"crosshair", "style", "\"Dot\"", "that value isn't valid for style"},
      {"crosshair", "style", "\"dot\"", ""},
      {"options", "rawInput", "1", "that value isn't valid for rawInput"},
      {"options", "rawInput", "true", ""},
      {"minimap", "size", "107", ""},
      {"minimap", "size", "300", "size must be between 54 and 264"},
      {"minimap", "position", "\"custom\"",
       "a custom position is set by dragging the minimap in game (Right Shift)"},
      {"minimap", "position", "\"bottom-left\"", ""},
      {"Crosshair", "size", "5", "unknown option"},
      {"crosshair", "sizes", "5", "unknown option"},
  };
  // Every case runs against the same folder, so the file collects each successful write, and
  // failed ones add nothing.
  for (const auto& c : cases)
    EXPECT_EQ(errorOf(SetClientOption(dir.path(), c.section, c.key, c.value)),
              c.error.empty() ? "(no error)" : c.error)
        << c.section << "/" << c.key << " = " << c.value;

  OJ f = hudFile(dir);
  EXPECT_EQ(f["version"], 1);
  // 7.6 snapped to 8. The opacity that follows is 62.4 snapped to the step of 5.
  EXPECT_EQ(f["crosshair"]["size"], 8);
  EXPECT_EQ(f["crosshair"]["opacity"], 60);
  EXPECT_EQ(f["crosshair"]["color"], "#FF8800");
  EXPECT_EQ(f["crosshair"]["style"], "dot");
  EXPECT_EQ(f["options"]["rawInput"], true);
  EXPECT_FALSE(f["minimap"].contains("size"));
  // A size of 107 snapped to 108, then divided by 106 and rounded to four decimals.
  EXPECT_EQ(f["modules"]["minimap"]["scale"], 1.0189);
  EXPECT_EQ(f["minimap"]["position"], "bottom-left");
  EXPECT_EQ(ClientOptions(dir.path())["minimap"]["size"], 108);
}

TEST(ClientOptions, ForeignMembersSurviveAWrite) {
  testing::TempDir dir;
  // Unknown sections, unknown members inside known ones and unknown modules must all come back
  // unchanged, with version in fourth place.
  const std::string before = R"({
  "layout": {"fps": {"x": 12, "y": 40, "anchor": "tl"}, "list": [1, 2.5, "three", null]},
  "crosshair": {"size": 3, "glow": "soft"},
  "modules": {"minimap": {"x": 0.25, "y": 0.75, "ax": 0, "ay": 1, "scale": 1.5, "pinned": true},
              "fps": {"enabled": false, "colour": "red"}, "future": {"enabled": true}},
  "version": 1,
  "z": "last"
})";
  writeText(hudConfigPath(dir.path()), before);
  ASSERT_TRUE(SetClientOption(dir.path(), "crosshair", "gap", "4"));
  ASSERT_TRUE(SetModule(dir.path(), "fps", true));

  OJ want = json::parseOrdered(before).value();
  want["crosshair"]["gap"] = 4;
  want["modules"]["fps"]["enabled"] = true;
  OJ got = hudFile(dir);
  EXPECT_EQ(got, want);
  std::vector<std::string> order;
  for (auto& [k, v] : got.items())
    order.push_back(k);
  // Key order is checked apart from equality, which shows the existing version was updated in
  // place.
  EXPECT_EQ(order, (std::vector<std::string>{"layout", "crosshair", "modules", "version", "z"}));
}

TEST(ClientOptions, ResetPutsTheMinimapBackInTheCorner) {
  testing::TempDir dir;
  writeText(hudConfigPath(dir.path()), R"({"crosshair": {"size": 9}, "minimap": {"zoom": 2, "coords": false},
    "modules": {"minimap": {"x": 0.5, "y": 0.5, "ax": 0.5, "ay": 0.5, "scale": 2, "pinned": true}}})");
  // "hud" is not a resettable section.
  EXPECT_EQ(errorOf(ResetClientOptions(dir.path(), "hud")), "unknown options");
  ASSERT_TRUE(ResetClientOptions(dir.path(), "crosshair"));
  ASSERT_TRUE(ResetClientOptions(dir.path(), "minimap"));
  OJ f = hudFile(dir);
  EXPECT_FALSE(f.contains("crosshair"));
  // Reset replaces the whole section, so the stored coords: false is gone.
  EXPECT_EQ(f["minimap"], (OJ{{"enabled", true}, {"zoom", 1}, {"position", "top-right"}}));
  EXPECT_EQ(f["modules"]["minimap"],
            (OJ{{"x", 0.99}, {"y", 0.015}, {"ax", 1}, {"ay", 0}, {"scale", 1}, {"pinned", true}}));
  OJ v = ClientOptions(dir.path());
  EXPECT_EQ(v["minimap"]["position"], "top-right");
  EXPECT_EQ(v["minimap"]["coords"], true);
  EXPECT_EQ(v["minimap"]["size"], 106);
  EXPECT_EQ(v["crosshair"]["size"], 5);
}

TEST(ClientOptions, ABrokenFileIsKeptBeforeTheFirstWrite) {
  // The three broken forms are truncated JSON, an array and a file over 1 MiB.
  const std::string cases[] = {"{\"crosshair\": {\"size\": 3},", "[1, 2]", std::string(1 << 20, ' ') + "{}"};
  for (const auto& broken : cases) {
    testing::TempDir dir;
    writeText(hudConfigPath(dir.path()), broken);
    EXPECT_EQ(ClientOptions(dir.path())["crosshair"]["size"], 5);
    ASSERT_TRUE(SetModule(dir.path(), "clock", true));
    ASSERT_TRUE(SetModule(dir.path(), "ping", true));
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(dir / "config"))
      if (e.path().filename().string().starts_with("ferrowynd-hud.json.broken-")) copies.push_back(e.path());
    // The first write leaves a valid file, so the second read is not broken and makes no copy.
    ASSERT_EQ(copies.size(), 1u) << "one copy, made before the first write only";
    EXPECT_EQ(readFile(copies[0]).value_or(""), broken);
    // The broken file's content is not merged in; only the two new modules are written.
    EXPECT_EQ(hudFile(dir)["modules"], (OJ{{"clock", {{"enabled", true}}}, {"ping", {{"enabled", true}}}}));
  }
}

TEST(ClientOptions, AFileThatCannotBeCopiedIsNotWrittenOver) {
  testing::TempDir dir;
  const std::string broken = "{\"layout\": ";
  writeText(hudConfigPath(dir.path()), broken);
  // Folders where the copies would go, for the next seconds: no copy can be made.
  const auto now = std::chrono::system_clock::now();
  // Blocks, with folders, the copy names for each of the next ten seconds, so copy_file fails
  // while the original is still there.
  for (int s = 0; s < 10; ++s) {
    fs::path taken = hudConfigPath(dir.path());
    taken += ".broken-" + localStamp(now + std::chrono::seconds(s));
    ASSERT_TRUE(makeDirs(taken / "x", 0755));
  }
  EXPECT_FALSE(SetModule(dir.path(), "clock", true));
  // The write was refused, so the broken text is left byte for byte.
  EXPECT_EQ(readFile(hudConfigPath(dir.path())).value_or(""), broken);
}

// Six threads each switch their own module, plus one shared option. A change lost between read and
// write would leave some module off or missing.
TEST(ClientOptions, ChangesAtTheSameTimeAreAllKept) {
  testing::TempDir dir;
  const std::vector<std::string> ids = {"cps", "keystrokes", "coords", "direction", "armor", "potions"};
  std::vector<std::jthread> threads;
  for (const auto& id : ids)
    threads.emplace_back([&, id] {
      // The last pass is i = 14, which is even, so every module should end on.
      for (int i = 0; i < 15; ++i)
        EXPECT_TRUE(SetModule(dir.path(), id, i % 2 == 0));
      EXPECT_TRUE(SetClientOption(dir.path(), "crosshair", "size", "3"));
    });
  // Clearing the vector destroys the jthreads, and destroying a jthread joins it.
  threads.clear();
  for (const auto& m : Modules(dir.path()))
    if (std::find(ids.begin(), ids.end(), m.id) != ids.end()) EXPECT_TRUE(m.enabled) << m.id;
  // Only the six modules written by the threads are in the file.
  EXPECT_EQ(hudFile(dir)["modules"].size(), ids.size());
}

TEST(Modules, DefaultsSwitchesAndTheLockedOnes) {
  testing::TempDir dir;
  auto mods = Modules(dir.path());
  ASSERT_EQ(mods.size(), 24u);
  EXPECT_EQ(mods[0].id, "minimap");
  EXPECT_TRUE(mods[0].locked && mods[0].enabled);
  EXPECT_EQ(mods[17].id, "freelook");
  EXPECT_EQ(mods[17].key, "Left Alt");
  // fps is not locked and has no key, so OmitEmpty leaves out both members.
  EXPECT_EQ(
      json::writeCompact(json::encodeValue(mods[3])),
      R"({"id":"fps","name":"FPS","description":"Frames per second counter.","category":"HUD","enabled":true})");
  EXPECT_EQ(
      json::writeCompact(json::encodeValue(mods[1])),
      R"({"id":"autosprint","name":"Auto Sprint","description":"Sprint whenever you walk forward. R turns it on or off in game.","category":"Movement","enabled":true,"locked":true,"key":"R"})");

  EXPECT_EQ(errorOf(SetModule(dir.path(), "autosprint", false)),
            "Auto Sprint is part of Ferrowynd Core and always stays on");
  EXPECT_EQ(errorOf(SetModule(dir.path(), "jetpack", true)), "unknown module");
  // Refused changes never create the file.
  EXPECT_FALSE(fs::exists(hudConfigPath(dir.path())));
  ASSERT_TRUE(SetModule(dir.path(), "fps", false));
  ASSERT_TRUE(SetModule(dir.path(), "clock", true));
  // A locked module stays on whatever the file says.
  writeText(hudConfigPath(dir.path()), json::writeIndented([&] {
              OJ f = hudFile(dir);
              f["modules"]["worldmap"] = OJ{{"enabled", false}};
              // worldmap is locked, so its false is ignored, and zoom's "no" is not a boolean.
              f["modules"]["zoom"] = OJ{{"enabled", "no"}};
              return f;
            }()));
  for (const auto& m : Modules(dir.path())) {
    // Only fps was switched off; clock was switched on, and worldmap and zoom stay on as explained
    // above.
    const bool want = m.id != "fps"; // zoom's "enabled" is not a flag: its default, on
    if (m.id == "fps" || m.id == "clock" || m.id == "worldmap" || m.id == "zoom") {
      EXPECT_EQ(m.enabled, want) << m.id;
    }
  }
}

} // namespace
} // namespace fy
