/*
 * Checks the config loader, approval and change-summary functions against files in a fresh
 * temporary folder. loadConfigFile is called with an explicit approval path, so no real user
 * folder is touched. The tests cover several rules. Missing or harmless files need no approval.
 * Unreadable files fall back entirely to defaults. The first file with sensitive values is trusted
 * and recorded. Later edits to sensitive values keep the recorded values until ApproveConfig
 * confirms the exact bytes that were shown. sensitiveChanges gives one readable line per changed
 * group, in a fixed order.
 */
#include "startup/config.h"

#include "util/crypto.h"
#include "util/files.h"
#include "util/testing.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

// Each test gets its own world, so approval files never leak between cases. The approval sits two
// folders deep, and those folders don't exist yet, so a successful save also shows that the
// missing directories were created.
struct ConfigWorld {
  testing::TempDir dir;
  std::filesystem::path file = dir / "ferrowynd-config.json";
  std::filesystem::path approval = dir / "appdata/.ferrowynd/config-approval.json";

  void write(const std::string& text) { ASSERT_TRUE(writeFile(file, text)); }
  ConfigResult load() { return loadConfigFile(file, approval); }
};

// With no file at all, the outcome is silent: Path, Hash and Problem are all empty, and nothing is
// recorded.
TEST(LoadConfig, NoFileRunsTheDefaultsSilently) {
  ConfigWorld w;
  auto r = w.load();
  EXPECT_EQ(r.config.name, "Ferrowynd");
  EXPECT_EQ(r.config.serverPort, 25854);
  EXPECT_EQ(r.config.tagline, "Minecraft 1.8.9  \u00b7  OptiFine  \u00b7  World Map");
  EXPECT_TRUE(r.check.Path.empty() && r.check.Hash.empty() && r.check.Problem.empty());
  EXPECT_FALSE(std::filesystem::exists(w.approval));
}

TEST(LoadConfig, HarmlessKeysNeedNoApproval) {
  ConfigWorld w;
  // The upper-case "NAME" still sets name, so key matching ignores letter case. The unknown key
  // and the non-sensitive newsUrl neither reject the file nor ask for approval.
  w.write(R"({"NAME":"Emberfall","tagline":"x","newsUrl":"https://news.example/feed","unknownKey":[1]})");
  auto r = w.load();
  EXPECT_EQ(r.config.name, "Emberfall");
  EXPECT_EQ(r.config.newsUrl, "https://news.example/feed");
  EXPECT_TRUE(r.check.Hash.empty());
  EXPECT_FALSE(std::filesystem::exists(w.approval));
}

TEST(LoadConfig, IgnoredFilesReportTheProblem) {
  // The prefix {"name":" is 9 bytes and the suffix "} is 2, so 9 + 1048566 + 2 = 1048577: one byte
  // over kMaxConfigBytes.
  std::string big = R"({"name":")" + std::string(1048576 - 10, 'a') + R"("})";
  ASSERT_EQ(big.size(), 1048577u);
  // Each case must be rejected as a whole. They are, in order: oversize, not JSON, port given as
  // text, mods given as an object instead of a list, 5000 levels of nesting, and a byte that is
  // not valid UTF-8.
  const std::string cases[] = {big,
                               "{not json",
                               R"({"serverPort":"25565"})",
                               R"({"mods":{}})",
                               std::string(5000, '[') + std::string(5000, ']'),
                               "{\"name\":\"\xff\"}"};
  for (const auto& text : cases) {
    ConfigWorld w;
    w.write(text);
    auto r = w.load();
    EXPECT_EQ(r.check.Problem, kConfigProblem) << text.substr(0, 40);
    EXPECT_EQ(r.check.Path, w.file.string());
    EXPECT_EQ(r.config.name, "Ferrowynd"); // nothing of the file is used
    EXPECT_TRUE(r.check.Hash.empty());
  }
  // Exactly at the limit is accepted.
  ConfigWorld w;
  // 9 + 1048565 + 2 = 1048576 bytes, exactly kMaxConfigBytes, which must still load.
  std::string atLimit = R"({"name":")" + std::string(1048576 - 11, 'a') + R"("})";
  ASSERT_EQ(atLimit.size(), 1048576u);
  w.write(atLimit);
  EXPECT_TRUE(w.load().check.Problem.empty());
}

// Port 0 is normalised to 25565. Because it is a sensitive change, the file is recorded on first
// sight rather than prompted.
TEST(LoadConfig, PortZeroIsSensitiveAndBecomes25565) {
  ConfigWorld w;
  w.write(R"({"serverPort":0})");
  auto r = w.load();
  EXPECT_EQ(r.config.serverPort, 25565);
  EXPECT_TRUE(r.check.Hash.empty());
  EXPECT_TRUE(std::filesystem::exists(w.approval)); // first sensitive file trusted and recorded
}

// Walks one approval file through its life: it is recorded, matched, contradicted by an edit, and
// finally replaced by an explicit approval.
TEST(LoadConfig, ApprovalScenarios) {
  ConfigWorld w;
  // 1. A first file that changes the Hub: trusted, recorded with its digest and raw text, no prompt.
  std::string first = R"({"serverHost":"mc.one.example","hub":{"url":"https://hub.one.example"}})";
  w.write(first);
  auto r1 = w.load();
  EXPECT_EQ(r1.config.hub.url, "https://hub.one.example");
  EXPECT_TRUE(r1.check.Hash.empty());
  // The record keeps both the SHA-256 of the raw bytes and the parsed JSON, so later loads can
  // fall back to the approved values field by field.
  auto stored = json::parse(*readFile(w.approval));
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["sha256"], sha256Hex(first));
  EXPECT_EQ((*stored)["config"]["hub"]["url"], "https://hub.one.example");

  // 2. The same file again: digest matches, no prompt.
  EXPECT_TRUE(w.load().check.Hash.empty());

  // 3. Edited to point elsewhere: the approved host stays, the prompt lists the change.
  std::string second = R"({"serverHost":"evil.example","serverPort":25566,"name":"Renamed",
                           "hub":{"url":"https://hub.one.example"}})";
  // The edit changes the host and port, which are sensitive, and the name, which is not.
  w.write(second);
  auto r3 = w.load();
  EXPECT_EQ(r3.config.serverHost, "mc.one.example");
  // The port returns to 25854, not to 25566, because the approved JSON never set a port. The
  // default therefore stands until approval.
  EXPECT_EQ(r3.config.serverPort, 25854);
  EXPECT_EQ(r3.config.name, "Renamed"); // harmless keys apply at once
  EXPECT_EQ(r3.check.Hash, sha256Hex(second));
  // Host and port collapse into one "Server address" line showing the new values. The unchanged
  // hub and the harmless name produce no line.
  EXPECT_EQ(r3.check.Changes, std::vector<std::string>{"Server address: evil.example:25566"});

  // 4. Allowed: the next start runs the new values.
  ASSERT_TRUE(ApproveConfig(w.file, w.approval, r3.check.Hash));
  auto r4 = w.load();
  EXPECT_EQ(r4.config.serverHost, "evil.example");
  EXPECT_TRUE(r4.check.Hash.empty());
}

TEST(LoadConfig, UpperCaseDigestStillMatches) {
  ConfigWorld w;
  std::string text = R"({"serverHost":"mc.example"})";
  w.write(text);
  // The recorded digest is upper-cased on purpose; the load still matches, so digest comparison
  // ignores case.
  std::string upper = sha256Hex(text);
  for (auto& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(saveConfigApproval(w.approval, upper, text));
  EXPECT_TRUE(w.load().check.Hash.empty());
}

// An approval record that can't be parsed is not treated as "no record yet". The file is not
// trusted as a first file. Sensitive values stay at their defaults and every sensitive change is
// listed.
TEST(LoadConfig, DamagedApprovalFallsBackToDefaults) {
  ConfigWorld w;
  w.write(R"({"serverHost":"mc.example","allowUnverifiedDownloads":true})");
  std::filesystem::create_directories(w.approval.parent_path());
  ASSERT_TRUE(writeFile(w.approval, "{broken"));
  auto r = w.load();
  EXPECT_EQ(r.config.serverHost, defaultConfig().serverHost);
  EXPECT_FALSE(r.config.allowUnverifiedDownloads);
  // The listed port is the default 25854, because the file sets only the host.
  EXPECT_EQ(r.check.Changes, (std::vector<std::string>{"Server address: mc.example:25854",
                                                       "Installs files without checksums"}));
}

// Turning unverified downloads off produces no change line. The file's digest still differs,
// though, so a prompt with an empty list is raised, and the previously approved true value is
// kept.
TEST(LoadConfig, TurningUnverifiedOffStillAsksAndKeepsTheApprovedValue) {
  ConfigWorld w;
  w.write(R"({"hub":{"url":"https://hub.example"},"allowUnverifiedDownloads":true})");
  ASSERT_TRUE(w.load().check.Hash.empty()); // first file trusted
  std::string edited = R"({"hub":{"url":"https://hub.example"},"allowUnverifiedDownloads":false})";
  w.write(edited);
  auto r = w.load();
  EXPECT_EQ(r.check.Hash, sha256Hex(edited));     // the prompt shows...
  EXPECT_TRUE(r.check.Changes.empty());           // ...with no lines
  EXPECT_TRUE(r.config.allowUnverifiedDownloads); // and the approved value stays until allowed
}

// ApproveConfig re-reads the file and compares its digest with the one the player saw. Any edit in
// between is refused without writing a record.
TEST(ApproveConfig, RefusesAFileThatChangedSinceTheQuestion) {
  ConfigWorld w;
  w.write(R"({"serverHost":"a.example"})");
  std::string shown = sha256Hex(R"({"serverHost":"a.example"})");
  w.write(R"({"serverHost":"b.example"})");
  auto r = ApproveConfig(w.file, w.approval, shown);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "ferrowynd-config.json changed since you were asked \u2014 reopen the launcher to review it");
  EXPECT_FALSE(std::filesystem::exists(w.approval));
  std::filesystem::remove(w.file);
  // A file deleted after the question can't be approved either.
  EXPECT_FALSE(ApproveConfig(w.file, w.approval, shown));
}

// Bytes that aren't JSON are still recorded, with the digest and a null config. The missing sub
// folder is created. The record is readable and writable by its owner only.
TEST(ApproveConfig, InvalidJsonIsStoredAsNull) {
  testing::TempDir dir;
  auto approval = dir / "sub/config-approval.json";
  ASSERT_TRUE(saveConfigApproval(approval, "abc", "{not json"));
  auto j = json::parse(*readFile(approval));
  ASSERT_TRUE(j);
  EXPECT_TRUE((*j)["config"].is_null());
  EXPECT_EQ((*j)["sha256"], "abc");
  EXPECT_EQ(std::filesystem::status(approval).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Changes every sensitive group at once and expects twelve lines in a fixed order. No line may
// reveal the path part of the webhook.
TEST(SensitiveChanges, AllTwelveLinesInOrder) {
  Config o = defaultConfig();
  Config n = o;
  n.serverHost = "mc.example";
  n.serverPort = 1;
  n.hub = {"https://hub.example", "pin2"};
  n.mods = {{"a.jar", "https://x/a.jar", "", ""}, {"b.jar", "https://x/b.jar", "", ""}};
  n.clientPack = {"https://pack.example/pack.json", "key"};
  n.javaSha256 = "ab";
  // A download URL of a single space is shown as "(none)".
  n.javaDownloadUrl = " ";
  n.forgeSha1 = "cd";
  n.optifinePage = "https://of.example/page";
  // An empty folder name still yields its line, with nothing after the colon.
  n.gameDirName = "";
  // Only the host and port of the webhook appear in the summary, never its path or token.
  n.supportWebhook = "https://discord.example:8443/api/webhooks/123/SECRET";
  n.allowUnverifiedDownloads = true;
  n.ads.removeUrl = "https://shop.example/noads";
  // A one-entry list is reported by its count, as "1 servers".
  n.popularServers = {PopularServer{"x", "X", "x.example"}};
  auto lines = sensitiveChanges(o, n);
  std::vector<std::string> want = {
      "Server address: mc.example:1",
      "Ferrowynd Hub: https://hub.example",
      "Mod downloads: 2",
      "Client pack: https://pack.example/pack.json",
      "Java download: (none)",
      "Minecraft/Forge: 1.8.9 / " + o.forgeUniversalUrl,
      "OptiFine download page: https://of.example/page",
      "Game folder: ",
      "Support requests go to: discord.example:8443",
      "Installs files without checksums",
      "Ads and the \u201cRemove ads\u201d page: https://shop.example/noads",
      "Popular servers list: 1 servers",
  };
  EXPECT_EQ(lines, want);
  for (const auto& l : lines)
    EXPECT_EQ(l.find("SECRET"), std::string::npos);
}

// Each case changes one thing from a baseline that has unverified downloads on and a webhook set.
// This baseline lets turning either off be observed.
TEST(SensitiveChanges, SingleConditions) {
  struct Case {
    const char* what;
    std::function<void(Config&)> change;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"pin only", [](Config& c) { c.hub.pin = "p"; }, {"Ferrowynd Hub security key (pin): p"}},
      {"url and pin",
       [](Config& c) {
         // When the hub URL also changes, only the hub line appears. The pin-only line is reserved
         // for a pin change alone.
         c.hub = {"", "p"};
         c.hub.url = "https://h";
       },
       {"Ferrowynd Hub: https://h"}},
      {"unverified off", [](Config& c) { c.allowUnverifiedDownloads = false; }, {}},
      {"ads flag", [](Config& c) { c.ads.off = true; }, {"Ads and the \u201cRemove ads\u201d page: (none)"}},
      {"ad item",
       [](Config& c) {
         // Changing only the ad items still produces the ads line. The empty removeUrl shows as
         // "(none)".
         c.ads.items = {AdItem{"", "t"}};
       },
       {"Ads and the \u201cRemove ads\u201d page: (none)"}},
      {"minecraft", [](Config& c) { c.minecraftVersion = "1.8.8"; }, {}},
      {"webhook cleared", [](Config& c) { c.supportWebhook = ""; }, {"Support requests go to: (none)"}},
      {"webhook without host",
       [](Config& c) { c.supportWebhook = "hooks/123/secret"; },
       {"Support requests go to: (not a web address)"}},
      {"harmless",
       [](Config& c) {
         // Store tokens, API keys and display names are not sensitive groups and add no lines.
         c.name = "x";
         c.store.tebexToken = "t";
         c.curseforgeApiKey = "k";
       },
       {}},
  };
  for (const auto& c : cases) {
    Config o = defaultConfig();
    o.allowUnverifiedDownloads = true;
    o.supportWebhook = "https://old.example/x";
    Config n = o;
    c.change(n);
    auto lines = sensitiveChanges(o, n);
    // The Forge line ends with the default forgeUniversalUrl, which this table doesn't fix, so
    // only its prefix is compared.
    if (std::string(c.what) == "minecraft") {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].rfind("Minecraft/Forge: 1.8.8 / ", 0), 0u);
    } else {
      EXPECT_EQ(lines, c.want) << c.what;
    }
  }
}

// webhookHost keeps the port with the host. An address with no host, or one that fails to parse,
// such as a bad %zz escape, comes back unchanged.
TEST(WebhookHost, HostOrTheAddressItself) {
  EXPECT_EQ(webhookHost("https://discord.com/api/webhooks/1/abc"), "discord.com");
  EXPECT_EQ(webhookHost("https://x.example:8443/p"), "x.example:8443");
  EXPECT_EQ(webhookHost("no host here"), "no host here");
  EXPECT_EQ(webhookHost("http://a/%zz"), "http://a/%zz");
}

// GameRoot prefers APPDATA and falls back to HOME only when APPDATA is unset.
TEST(GameRoot, AppDataElseHome) {
  Config c;
  {
    testing::ScopedEnv a("APPDATA", "/data/roaming");
    EXPECT_EQ(c.GameRoot(), "/data/roaming/.ferrowynd");
    c.gameDirName = "/abs/dir";
    // An absolute gameDirName is still placed under APPDATA, so the game root never leaves that
    // folder.
    EXPECT_EQ(c.GameRoot(), "/data/roaming/abs/dir"); // joined, never substituted
  }
  testing::ScopedEnv a("APPDATA", std::nullopt);
  testing::ScopedEnv h("HOME", "/home/alex");
  c.gameDirName = ".ferrowynd";
  EXPECT_EQ(c.GameRoot(), "/home/alex/.ferrowynd");
  // The approval record lives inside the default game root.
  EXPECT_EQ(configApprovalPath(), "/home/alex/.ferrowynd/config-approval.json");
}

} // namespace
} // namespace fy
