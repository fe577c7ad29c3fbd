/*
 * Drives WebApp's OptiFine handling through a Desk: a temporary home that HOME, XDG_CONFIG_HOME
 * and APPDATA point into, a PageRecorder as the desktop, and a subscription to the app's events.
 * Tests press actions through Action as the page would, then read the toasts from the event queue,
 * the snapshot's game.optifine object and the choice file under config. A download's origin is
 * written as the user.xdg.origin.url extended attribute, and tests that need it skip where the
 * file system keeps none. SetOptiFineWatch shortens the background wait where a test waits for it
 * to give up.
 */
#include "content/optifine.h"
#include "service/webapp.h"

#include "content/optifine_testing.h"
#include "util/files.h"
#include "util/testing.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

namespace fy {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set as the configured page, so OpenURL must receive exactly this string; the jar's name is what
// the snapshot turns into the label "HD U L5".
constexpr const char* kPage = "https://optifine.net/adloadx?f=OptiFine_1.8.9_HD_U_L5.jar&x=test";
constexpr const char* kJar = "OptiFine_1.8.9_HD_U_L5.jar";

// Opening addresses is what OptiFine asks of the desktop; the rest stays unused.
struct PageRecorder : Platform {
  // Guards opened, which count() reads under the lock.
  std::mutex mu;
  std::vector<std::string> opened;
  Result<> OpenPath(const std::string&) override { return {}; }
  Result<> OpenURL(const std::string& u) override {
    std::lock_guard lock(mu);
    opened.push_back(u);
    return {};
  }
  Result<> Recycle(const std::string&) override { return {}; }
  int64_t TotalMemoryMB() override { return 8192; }
  size_t count() {
    std::lock_guard lock(mu);
    return opened.size();
  }
};

// A core whose home, download folder and game root are a temporary folder.
struct Desk {
  // Declaration order matters: the home exists before the variables point into it, and all three
  // are set before the constructor body builds the WebApp, so the game root lands at root().
  testing::TempDir home;
  testing::ScopedEnv homeEnv{"HOME", home.path().string()};
  testing::ScopedEnv configEnv{"XDG_CONFIG_HOME", (home / ".config").string()};
  testing::ScopedEnv appdata{"APPDATA", (home / "appdata").string()};
  PageRecorder os;
  // Declared after os, so the app is destroyed before the recorder it was given.
  std::unique_ptr<WebApp> app;
  EventHub::Subscription sub;

  explicit Desk(const std::function<void(const fs::path& root)>& prepare = nullptr) {
    setConfigCheck({});
    fs::create_directories(root() / "mods");
    // prepare runs before the WebApp exists, so the app sees those files from its start.
    if (prepare) prepare(root());
    Config cfg;
    cfg.optifinePage = kPage;
    app = std::make_unique<WebApp>(os, cfg);
    sub = app->events().Subscribe();
  }
  fs::path root() const { return home / "appdata/.ferrowynd"; }
  fs::path mods() const { return root() / "mods"; }
  fs::path downloads() const { return home / "Downloads"; }

  // more must begin with a comma, since it is spliced after the type inside one JSON object; the
  // result is "(ok)" or the error text.
  std::string act(const std::string& type, const std::string& more = "") {
    actionReq r;
    EXPECT_TRUE(json::decodeOver(R"({"type":")" + type + "\"" + more + "}", r));
    auto done = app->Action(r);
    return done ? "(ok)" : done.error().text;
  }
  // The toasts published until one with this text arrives (or the time runs out), as "kind: text".
  std::vector<std::string> toastsUntil(const std::string& text, std::chrono::milliseconds limit) {
    std::vector<std::string> seen;
    auto until = std::chrono::steady_clock::now() + limit;
    // Events other than toasts are skipped; the matching toast is included, and an empty result
    // proves that none arrived before the deadline.
    while (auto e = sub.queue->wait(until, nullptr)) {
      if (e->name != "toast") continue;
      auto t = json::OJson::parse(e->data);
      seen.push_back(t["kind"].get<std::string>() + ": " + t["text"].get<std::string>());
      if (t["text"] == text) break;
    }
    return seen;
  }
  json::OJson optifine() { return app->Snapshot(false)["game"]["optifine"]; }
  // The game folder's stored choice, read back as "enabled" or "disabled", or "(none)" when
  // absent.
  std::string choice() { return readFile(root() / "config/ferrowynd-optifine.txt").value_or("(none)"); }
};

bool recordOrigin(const fs::path& p, const std::string& url) {
  return ::setxattr(p.c_str(), "user.xdg.origin.url", url.data(), url.size(), 0) == 0;
}

// Must equal kWaitToast in optifine.cpp word for word, or every wait expectation fails.
const std::string kWaitText =
    "Click Download on the OptiFine page \u2014 it installs itself as soon as the download finishes.";

// With no jar, the toggle is off and not installed, so it saves the wish and starts the wait that
// opens the page.
TEST(OptiFineToggle, WithNoJarOpensThePageAndInstallsTheDownload) {
  Desk d;
  EXPECT_EQ(d.act("optifine.toggle"), "(ok)");
  EXPECT_EQ(d.os.opened, std::vector<std::string>{kPage});
  EXPECT_EQ(d.toastsUntil(kWaitText, 2s), std::vector<std::string>{"info: " + kWaitText});
  EXPECT_EQ(d.optifine(),
            (json::OJson{{"installed", false}, {"enabled", false}, {"label", ""}, {"waiting", true}}));

  // A second press while waiting opens the page again and starts no second wait.
  EXPECT_EQ(d.act("optifine.toggle"), "(ok)");
  EXPECT_EQ(d.os.count(), 2u);
  EXPECT_TRUE(d.toastsUntil(kWaitText, 200ms).empty());

  // No origin is recorded here, yet the jar is taken: the player asked for it, and the 20 s allows
  // the default watch interval.
  testing::makeOptiFineJar(d.downloads() / kJar);
  EXPECT_EQ(d.toastsUntil("OptiFine installed \u2014 zoom with C.", 20s),
            std::vector<std::string>{"ok: OptiFine installed \u2014 zoom with C."});
  EXPECT_EQ(d.optifine(),
            (json::OJson{{"installed", true}, {"enabled", true}, {"label", "HD U L5"}, {"waiting", false}}));
  // The installed jar is a byte copy of the download, and a successful install stores "enabled".
  EXPECT_EQ(readFile(d.mods() / kJar).value_or(""), readFile(d.downloads() / kJar).value_or("?"));
  EXPECT_EQ(d.choice(), "enabled");
}

TEST(OptiFineToggle, TheWaitGivesUpOrRefusesAJarFromAnotherSite) {
  Desk d;
  // A 300 ms limit makes the wait give up soon; giving up is an info toast and clears waiting.
  d.app->SetOptiFineWatch(20ms, 300ms);
  EXPECT_EQ(d.act("optifine.toggle"), "(ok)");
  const std::string giveUp = "Stopped waiting for OptiFine. Press the OptiFine chip to try again.";
  EXPECT_EQ(d.toastsUntil(giveUp, 10s), (std::vector<std::string>{"info: " + kWaitText, "info: " + giveUp}));
  EXPECT_FALSE(d.optifine()["waiting"].get<bool>());

  auto jar = testing::makeOptiFineJar(d.downloads() / kJar);
  if (!recordOrigin(jar, "https://files.example.com/OptiFine_1.8.9_HD_U_L5.jar"))
    GTEST_SKIP() << "the temporary folder's file system does not keep user extended attributes";
  d.app->SetOptiFineWatch(20ms, 10s);
  // Still not installed, so the second toggle starts a new wait, which finds the jar and refuses
  // it because of its recorded host.
  EXPECT_EQ(d.act("optifine.toggle"), "(ok)");
  const std::string refused = "Could not install OptiFine: OptiFine_1.8.9_HD_U_L5.jar was downloaded from "
                              "files.example.com, not optifine.net";
  EXPECT_EQ(d.toastsUntil(refused, 10s), (std::vector<std::string>{"info: " + kWaitText, "err: " + refused}));
  EXPECT_FALSE(fs::exists(d.mods() / kJar));
  EXPECT_EQ(d.optifine()["installed"], false);
}

TEST(OptiFineToggle, WhileTheGameRunsOnlyTheChoiceIsStored) {
  Desk d([](const fs::path& root) { ASSERT_TRUE(writeFile(root / "mods" / kJar, "jar")); });
  // With no choice file, the jar found in mods counts as enabled.
  ASSERT_TRUE(d.app->applyOptiFine());
  EXPECT_EQ(d.optifine()["enabled"], true);

  // While the game is marked as starting, the toggle only stores "disabled"; the snapshot already
  // shows it off, but the jar stays in place.
  ASSERT_TRUE(d.app->markStarting());
  EXPECT_EQ(d.act("optifine.toggle"), "(ok)");
  const std::string later = "OptiFine will be off the next time Minecraft starts.";
  EXPECT_EQ(d.toastsUntil(later, 2s), std::vector<std::string>{"info: " + later});
  EXPECT_TRUE(fs::exists(d.mods() / kJar));
  EXPECT_EQ(d.choice(), "disabled");
  EXPECT_EQ(d.optifine()["enabled"], false);
  EXPECT_FALSE(d.app->applyOptiFine()); // still running: the jar stays
  EXPECT_TRUE(fs::exists(d.mods() / kJar));

  // The game ends: the exit applies the stored choice.
  d.app->clearStarting();
  // Once the mark is cleared, the stored choice is applied by renaming the jar to .disabled.
  ASSERT_TRUE(d.app->applyOptiFine());
  EXPECT_TRUE(fs::exists(d.mods() / (std::string(kJar) + ".disabled")));
  EXPECT_EQ(d.optifine(),
            (json::OJson{{"installed", true}, {"enabled", false}, {"label", "HD U L5"}, {"waiting", false}}));

  const std::string on = "OptiFine enabled. Zoom with C (Options \u2192 Controls \u2192 Zoom).";
  const std::string off = "OptiFine disabled. Ferrowynd's own zoom (C) still works.";
  EXPECT_EQ(d.act("optifine.toggle"), "(ok)");
  EXPECT_EQ(d.toastsUntil(on, 2s), std::vector<std::string>{"ok: " + on});
  EXPECT_TRUE(fs::exists(d.mods() / kJar));
  EXPECT_EQ(d.choice(), "enabled");

  // The mods list's switch on the OptiFine row is the same switch; it acts only on a change.
  const std::string row = std::string(R"(,"id":")") + kJar + "\"";
  // The request matches the stored choice, so nothing is toggled and no toast appears within 200
  // ms.
  EXPECT_EQ(d.act("mods.toggle", row + R"(,"enabled":true)"), "(ok)");
  EXPECT_TRUE(d.toastsUntil(on, 200ms).empty());
  EXPECT_EQ(d.act("mods.toggle", row + R"(,"enabled":false)"), "(ok)");
  EXPECT_EQ(d.toastsUntil(off, 2s), std::vector<std::string>{"ok: " + off});
  EXPECT_TRUE(fs::exists(d.mods() / (std::string(kJar) + ".disabled")));
  // Even while disabled, the OptiFine jar cannot be removed through the mods list, and the refusal
  // leaves the file in place.
  EXPECT_EQ(d.act("mods.remove", std::string(R"(,"id":")") + kJar + ".disabled\""),
            "switch OptiFine off instead \u2014 it can be turned back on any time");
  EXPECT_TRUE(fs::exists(d.mods() / (std::string(kJar) + ".disabled")));
}

TEST(OptiFineAtStart, TheOldSettingIsHandedOverAndOnlyAnOfficialDownloadIsTakenQuietly) {
  // launcher.json holds optifineDisabled as an older launcher wrote it; Start moves it into the
  // choice file, renames the jar, and saves the setting as false.
  Desk old([](const fs::path& root) {
    ASSERT_TRUE(writeFile(root / "mods" / kJar, "jar"));
    ASSERT_TRUE(writeFile(root / "launcher.json", R"({"optifineDisabled": true})"));
  });
  old.app->SetJavaSearch({});
  old.app->Start();
  EXPECT_TRUE(fs::exists(old.mods() / (std::string(kJar) + ".disabled")));
  EXPECT_EQ(old.choice(), "disabled");
  EXPECT_FALSE(old.app->settingsCopy().optifineDisabled);
  auto saved = json::parse(readFile(old.root() / "launcher.json").value_or(""));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["optifineDisabled"], false);
  old.app->Quit();

  Desk d;
  auto jar = testing::makeOptiFineJar(d.downloads() / kJar);
  // Without a recorded origin nobody knows where it came from: it waits for the player to ask.
  ASSERT_TRUE(d.app->applyOptiFine());
  EXPECT_FALSE(fs::exists(d.mods() / kJar));
  if (!recordOrigin(jar, "https://optifine.net/downloadx?f=OptiFine_1.8.9_HD_U_L5.jar"))
    GTEST_SKIP() << "the temporary folder's file system does not keep user extended attributes";
  ASSERT_TRUE(d.app->applyOptiFine());
  // The toast names the folder holding the jar, here the Downloads folder.
  const std::string found = "OptiFine found in Downloads and installed.";
  EXPECT_EQ(d.toastsUntil(found, 2s), std::vector<std::string>{"ok: " + found});
  EXPECT_TRUE(fs::exists(d.mods() / kJar));
  EXPECT_EQ(d.optifine()["label"], "HD U L5");
}

TEST(ShaderSetup, NeedsOptiFineAndAPackAndUndoesOnlyItsOwnChoice) {
  Desk d([](const fs::path& root) { ASSERT_TRUE(writeFile(root / "mods" / kJar, "jar")); });
  const fs::path opts = d.root() / "optionsshaders.txt";
  const fs::path packs = d.root() / "shaderpacks";
  auto set = [&](const std::string& patch) { return d.act("setSettings", R"(,"patch":)" + patch); };
  auto setup = [&] {
    auto r = d.app->applySetup();
    return r ? std::string("(ok)") : r.error().text;
  };
  ASSERT_EQ(set(R"({"setup":"shaders"})"), "(ok)");
  // The chosen setup is checked at apply time: shaders need both the jar and the wish, and then a
  // pack; no options file is written while either is missing.
  ASSERT_TRUE(SetOptiFineWanted(d.app->installer(), false));
  EXPECT_EQ(setup(),
            "shaders need OptiFine: turn it on in Settings \u2192 Client, or pick the Ferrowynd setup");
  ASSERT_TRUE(SetOptiFineWanted(d.app->installer(), true));
  EXPECT_EQ(setup(),
            "add a shader pack first: put its .zip in the shaderpacks folder (the Shaders card opens it)");
  EXPECT_FALSE(fs::exists(opts));

  fs::create_directories(packs / "BSL");
  for (const char* f : {"Sildurs.zip", "notes.txt", ".hidden.zip"})
    ASSERT_TRUE(writeFile(packs / f, "pack"));
  // Only folders and .zip files count as packs; text files and hidden names are left out.
  EXPECT_EQ(d.app->Snapshot(false)["settings"]["shaderPacks"], (json::OJson{"BSL", "Sildurs.zip"}));
  // Names outside that list are refused, including one carrying a newline and a second option
  // line.
  for (const char* bad : {R"("notes.txt")", R"(".hidden.zip")", R"("BSL\nshaderPack=x")"})
    EXPECT_EQ(set(std::string(R"({"shaderPack":)") + bad + "}"),
              "that isn't a shader pack in the shaderpacks folder")
        << bad;

  ASSERT_EQ(set(R"({"shaderPack":"Sildurs.zip"})"), "(ok)");
  EXPECT_EQ(setup(), "(ok)");
  EXPECT_EQ(readFile(opts).value_or(""), "shaderPack=Sildurs.zip\n");
  EXPECT_TRUE(d.app->settingsCopy().shadersByLauncher);
  // The first remaining pack, BSL, replaces a chosen pack that has vanished.
  fs::remove(packs / "Sildurs.zip"); // the chosen pack is gone: the first one left stands in
  EXPECT_EQ(setup(), "(ok)");
  EXPECT_EQ(readFile(opts).value_or(""), "shaderPack=BSL\n");

  // Leaving shaders writes OFF only because the launcher set the pack and the flag is set;
  // clearing the flag then leaves the player's own in-game choice untouched.
  ASSERT_EQ(set(R"({"setup":"vanilla"})"), "(ok)");
  EXPECT_EQ(setup(), "(ok)");
  EXPECT_EQ(readFile(opts).value_or(""), "shaderPack=OFF\n");
  EXPECT_FALSE(d.app->settingsCopy().shadersByLauncher);
  // A pack the player then picks in the game is theirs.
  ASSERT_TRUE(writeFile(opts, "shaderPack=BSL\n"));
  EXPECT_EQ(setup(), "(ok)");
  EXPECT_EQ(readFile(opts).value_or(""), "shaderPack=BSL\n");
}

} // namespace
} // namespace fy
