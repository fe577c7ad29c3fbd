// Installing the client from the test world: a whole install, a repeat, repairs, refusals of hostile
// documents, and the small rules (library rules, natives, splash file, local mods) on their own.
#include "install/client.h"
#include "install/world_testing.h"

#include "startup/endpoints.h"
#include "util/crypto.h"
#include "util/files.h"
#include "util/timefmt.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <zip.h>

namespace fy {
namespace {

namespace fs = std::filesystem;

// Every path below `dir`, relative, to show what an install wrote and where.
std::set<std::string> treeOf(const fs::path& dir) {
  std::set<std::string> out;
  // Passing `ec` to the constructor means a missing or unreadable `dir` gives an empty set instead
  // of throwing, as in LocalMods before any mods folder exists.
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    out.insert(fs::relative(e.path(), dir).string());
  return out;
}

// Leftover temporaries, judged only by a `.part` or `.tmp` suffix; an empty result means no
// half-written file is left behind after a finished or cancelled install.
std::vector<std::string> partFiles(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& p : treeOf(dir))
    if (p.ends_with(".part") || p.ends_with(".tmp")) out.push_back(p);
  return out;
}

// Each test gets a fresh temporary folder whose `game` subfolder is the install root, a Config
// whose loader address points at the world's repository, and a record of the progress stages the
// install reported.
struct ClientWorld : testing::WorldSuite {
  testing::TempDir dir;
  Config cfg;
  // Stage names in the order reported, with repeats collapsed; the canceller thread reads this
  // while the install writes it, so every access holds `stagesMu`.
  std::vector<std::string> stages;
  std::mutex stagesMu;

  fs::path root() const { return dir / "game"; }
  void SetUp() override {
    WorldSuite::SetUp();
    // Without a working world there is nothing to point the endpoints at, so setup stops here.
    if (HasFatalFailure()) return;
    // The endpoints are process-wide, so TearDown must put the defaults back or later suites would
    // keep talking to this world.
    setEndpoints(endpoints);
    cfg.forgeUniversalUrl = endpoints["forgeMaven"] + "/net/minecraftforge/forge/1.8.9-11.15.1.2318-1.8.9/"
                                                      "forge-1.8.9-11.15.1.2318-1.8.9-universal.jar";
  }
  void TearDown() override { setEndpoints(defaultEndpoints()); }
  Installer installer() {
    Installer in = NewInstaller(root(), cfg);
    in.exeDir = dir / "launcher";
    // Byte counts are ignored and a stage is appended only when it differs from the last one, so a
    // stage that reports many times still appears once in `stages`.
    in.progress = [this](const std::string& stage, int64_t, int64_t) {
      std::lock_guard lock(stagesMu);
      if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    };
    return in;
  }
  // The served file whose server path ends in `suffix`.
  json::Json served(const std::string& suffix) {
    for (const auto& [name, svc] : world->manifest()["services"].items())
      for (const auto& f : svc["files"])
        if (f["serverPath"].get<std::string>().ends_with(suffix)) return f;
    // No service lists a file with that suffix.
    return nullptr;
  }
  // Server paths of every request the world logged since its log was last cleared, sorted so a
  // comparison does not depend on the order the downloads ran in.
  std::vector<std::string> requested() {
    std::vector<std::string> out;
    for (const auto& r : world->log())
      out.push_back(r["path"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The world's documents replaced: a manifest listing `doc` (under its digest) as 1.8.9, and `index` as
  // the asset index it names.
  void serveHostile(const std::string& libraryPath, const std::string& libSha1,
                    const std::string& assetHash) {
    // One asset object of three bytes under the hash being tested; the index's own digest goes
    // into the version document below, so the index passes its check and only the hash field is
    // judged.
    std::string index =
        json::writeCompact(json::Json{{"objects", {{"a/b.ogg", {{"hash", assetHash}, {"size", 3}}}}}});
    json::Json doc = {
        {"id", "1.8.9"},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"assetIndex",
         {{"id", "1.8"}, {"url", world->base() + "/mojang-meta/hostile/1.8.json"}, {"sha1", sha1Hex(index)}}},
        {"downloads", {{"client", world->manifest()["documents"]["clientJar"]}}},
        {"libraries", json::Json::array({{{"name", "x:y:1"},
                                          {"downloads",
                                           {{"artifact",
                                             {{"path", libraryPath},
                                              {"url", world->base() + "/mojang-libraries/hostile.jar"},
                                              {"sha1", libSha1},
                                              {"size", 3}}}}}}})}};
    // The digest is taken over exactly the text that is served, so the listing's sha1 matches and
    // the install gets past the document check to the hostile library and asset fields.
    std::string docText = json::writeCompact(doc);
    json::Json manifest = {
        {"versions", json::Json::array({{{"id", "1.8.9"},
                                         {"url", world->base() + "/mojang-meta/hostile/1.8.9.json"},
                                         {"sha1", sha1Hex(docText)}}})}};
    json::Json rules = json::Json::array({
        {{"path", "/mojang-meta/mc/game/version_manifest_v2.json"}, {"body", json::writeCompact(manifest)}},
        {{"path", "/mojang-meta/hostile/1.8.9.json"}, {"body", docText}},
        {{"path", "/mojang-meta/hostile/1.8.json"}, {"body", index}},
        {{"path", "/mojang-libraries/hostile.jar"}, {"body", "abc"}},
    });
    // Each rule answers one server path with a fixed body; the library body "abc" is three bytes,
    // matching the size given in the document.
    world->rules(json::writeCompact(rules));
  }
};

TEST_F(ClientWorld, InstallsTheWholeClientAndMarksItLast) {
  auto in = installer();
  // Before any install there is no marker, so nothing counts as installed.
  EXPECT_FALSE(Installed(in));
  auto r = InstallClient(in, {});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(Installed(in));
  // Each stage appears once and in this order because the progress callback collapses repeats.
  EXPECT_EQ(stages, (std::vector<std::string>{"Fetching version info", "Downloading Forge",
                                              "Downloading game files", "Extracting natives"}));

  json::Json docs = world->manifest()["documents"];
  // The game's version document kept exactly as received; the loader's as found in its jar.
  EXPECT_EQ(sha1Hex(*readFile(vanillaJSONPath(in))), docs["versionJson"]["sha1"].get<std::string>());
  EXPECT_EQ(*readFile(forgeJSONPath(in)), *readZipEntry(forgeJar(in), "version.json"));
  EXPECT_EQ(sha1Hex(*readFile(clientJar(in))), docs["clientJar"]["sha1"].get<std::string>());
  EXPECT_EQ(sha1Hex(*readFile(forgeJar(in))), docs["forgeUniversal"]["sha1"].get<std::string>());

  // Every asset object the index names, under its hash.
  auto index = json::parse(*readFile(root() / "assets/indexes/1.8.json"));
  ASSERT_TRUE(index);
  // Objects are stored under their hash's first two characters: a hash "ab12…" lives at
  // assets/objects/ab/ab12…, and its content must digest back to that same hash.
  for (const auto& [name, obj] : (*index)["objects"].items()) {
    std::string h = obj["hash"];
    EXPECT_EQ(sha1Hex(*readFile(root() / "assets/objects" / h.substr(0, 2) / h)), h) << name;
  }
  // Libraries: the linux natives unpacked without their META-INF, the osx-only library absent, the loader's
  // server-only library absent, a loader library found on Maven Central present.
  auto tree = treeOf(root());
  EXPECT_TRUE(tree.contains(
      "libraries/org/lwjgl/lwjgl/lwjgl/2.9.4-nightly-20150209/lwjgl-2.9.4-nightly-20150209.jar"));
  EXPECT_FALSE(tree.contains(
      "libraries/org/lwjgl/lwjgl/lwjgl/2.9.2-nightly-20140822/lwjgl-2.9.2-nightly-20140822.jar"));
  EXPECT_FALSE(tree.contains("libraries/jline/jline/2.13/jline-2.13.jar"));
  EXPECT_TRUE(tree.contains("libraries/java3d/vecmath/1.5.2/vecmath-1.5.2.jar"));
  // At least one shared object must come out of the natives, and no entry under META-INF may be
  // unpacked.
  bool nativeFile = false;
  for (const auto& p : treeOf(nativesDir(in))) {
    EXPECT_FALSE(p.starts_with("META-INF")) << p;
    nativeFile = nativeFile || p.ends_with(".so");
  }
  EXPECT_TRUE(nativeFile);
  // These folders exist after an install even though nothing was downloaded into them.
  for (const char* d : {"server-resource-packs", "resourcepacks", "mods", "saves", "screenshots", "logs"})
    EXPECT_TRUE(fs::is_directory(root() / d)) << d;
  // The default Config leaves the splash off, so the file is created with the managed header and
  // `enabled=false`.
  EXPECT_EQ(*readFile(root() / "config/splash.properties"),
            "#Forge splash screen (managed by the Ferrowynd launcher)\nenabled=false\n");
  // No `.part` or `.tmp` file survives a finished install.
  EXPECT_EQ(partFiles(root()), std::vector<std::string>{});

  auto marker = json::parse(*readFile(root() / "install.json"));
  ASSERT_TRUE(marker);
  EXPECT_EQ((*marker)["minecraft"], "1.8.9");
  EXPECT_EQ((*marker)["forge"], "1.8.9-11.15.1.2318-1.8.9");
  // `installedAt` must parse as an RFC 3339 timestamp.
  EXPECT_TRUE(parseRFC3339((*marker)["installedAt"].get<std::string>()));

  // A second install fetches only the documents, the index and the loader's jar (with its checksum file).
  world->control("DELETE", "/_world/log");
  ASSERT_TRUE(InstallClient(in, {}));
  std::string forge = "/forge-maven/net/minecraftforge/forge/1.8.9-11.15.1.2318-1.8.9/"
                      "forge-1.8.9-11.15.1.2318-1.8.9-universal.jar";
  std::vector<std::string> want = {docs["assetIndex"]["serverPath"], docs["versionJson"]["serverPath"], forge,
                                   forge + ".sha1", "/mojang-meta/mc/game/version_manifest_v2.json"};
  // Sorted to match the order `requested()` returns.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(requested(), want);

  // What `Installed` looks at, and what it does not.
  std::string h = (*index)["objects"].begin().value()["hash"];
  fs::remove(root() / "assets/objects" / h.substr(0, 2) / h);
  // Installed still holds with an asset object missing, so it does not walk the asset objects;
  // finding that is VerifyClient's job, as the next test shows.
  EXPECT_TRUE(Installed(in));
  auto other = in;
  // A configured loader version other than the one installed counts as not installed.
  other.cfg.forgeVersion = "1.8.9-11.15.1.1722";
  EXPECT_FALSE(Installed(other));
  // With the loader jar moved away the install no longer counts even though the marker is intact;
  // it is moved back so the next check differs only in the marker.
  fs::rename(forgeJar(in), dir / "forge.jar");
  EXPECT_FALSE(Installed(in));
  fs::rename(dir / "forge.jar", forgeJar(in));
  // A marker whose `minecraft` field is a number rather than the expected version string also
  // counts as not installed.
  ASSERT_TRUE(writeFile(root() / "install.json", "{\"minecraft\": 1}"));
  EXPECT_FALSE(Installed(in));
}

TEST_F(ClientWorld, RecheckFindsAndInstallRepairsDamagedAndMissingFiles) {
  auto in = installer();
  ASSERT_TRUE(InstallClient(in, {}));
  // Straight after a full install the re-check reports no damaged or missing file.
  auto clean = VerifyClient(in, {});
  ASSERT_TRUE(clean) << clean.error().text;
  EXPECT_EQ(*clean, std::vector<fs::path>{});

  fs::path lib =
      root() / "libraries/org/lwjgl/lwjgl/lwjgl/2.9.4-nightly-20150209/lwjgl-2.9.4-nightly-20150209.jar";
  fs::path util = root() / "libraries/org/lwjgl/lwjgl/lwjgl_util/2.9.4-nightly-20150209/"
                           "lwjgl_util-2.9.4-nightly-20150209.jar";
  // The good contents are kept to prove that the reinstall restores every byte.
  std::string good = *readFile(lib), goodUtil = *readFile(util), goodClient = *readFile(clientJar(in));
  // Cut to half its length, so even a size check would catch this one.
  ASSERT_TRUE(writeFile(lib, good.substr(0, good.size() / 2)));
  // Changed in place: the same size, so only the digest can tell.
  std::string flipped = goodUtil;
  flipped[flipped.size() / 2] ^= 0x20;
  ASSERT_TRUE(writeFile(util, flipped));
  std::string sameSize = goodClient;
  // The client jar's last byte changes the same way, so its size also stays the same.
  sameSize.back() ^= 0x01;
  ASSERT_TRUE(writeFile(clientJar(in), sameSize));
  auto index = json::parse(*readFile(root() / "assets/indexes/1.8.json"));
  std::string h = (*index)["objects"].begin().value()["hash"];
  fs::path asset = root() / "assets/objects" / h.substr(0, 2) / h;
  // A missing asset object must be reported as well as the damaged files.
  fs::remove(asset);

  world->control("DELETE", "/_world/log");
  auto found = VerifyClient(in, {});
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(requested(), std::vector<std::string>{}); // from the disk alone
  // Damaged and missing files are reported by full path; the expected list is sorted because the
  // whole vectors are compared in order.
  std::vector<fs::path> want = {asset, clientJar(in), lib, util};
  std::ranges::sort(want);
  EXPECT_EQ(*found, want);

  // The marker is removed before reinstalling; the reinstall must then restore all four files byte
  // for byte and write the marker again.
  fs::remove(root() / "install.json");
  ASSERT_TRUE(InstallClient(in, {}));
  EXPECT_EQ(*readFile(lib), good);
  EXPECT_EQ(*readFile(util), goodUtil);
  EXPECT_EQ(*readFile(clientJar(in)), goodClient);
  EXPECT_EQ(sha1Hex(*readFile(asset)), h);
  EXPECT_TRUE(Installed(in));
  EXPECT_EQ(*VerifyClient(in, {}), std::vector<fs::path>{});

  // The re-check reads only what is on disk: without its documents there is nothing to check against.
  fs::remove(forgeJSONPath(in));
  auto noDocs = VerifyClient(in, {});
  ASSERT_FALSE(noDocs);
  // The error names the missing loader document rather than returning an empty list of problems.
  EXPECT_TRUE(noDocs.error().text.starts_with("Forge version.json: ")) << noDocs.error().text;
}

TEST_F(ClientWorld, RefusesWhatTheDocumentsMustNotAsk) {
  // The digest of the three-byte library body the hostile world serves, so in each case only the
  // field under test is wrong.
  const std::string hash = sha1Hex("abc");
  struct Case {
    std::string name, libPath, libSha1, assetHash, error;
  } cases[] = {
      {"library path leaves the folder", "../../x", hash, hash, "library x:y:1: unsafe path \"../../x\""},
      {"asset hash is a path", "x/y/1/y-1.jar", hash, "../../x", "asset a/b.ogg: bad hash \"../../x\""},
      {"sha1 is not hex", "x/y/1/y-1.jar", std::string(40, 'g'), hash,
       "library x:y:1: bad sha1 \"" + std::string(40, 'g') + "\""},
  };
  for (const auto& c : cases) {
    testing::TempDir fresh;
    auto in = installer();
    // Each case installs into its own fresh root, so files left by an earlier case can neither
    // hide nor fake a result.
    in.root = fresh / "game";
    // The world's rules are replaced for each case, so each one is served only its own hostile
    // documents.
    serveHostile(c.libPath, c.libSha1, c.assetHash);
    auto r = InstallClient(in, {});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.error) << c.name;
    // Nothing lands beside the game folder, and nothing is marked installed.
    EXPECT_EQ(treeOf(fresh.path()).count("x"), 0u) << c.name;
    for (const auto& p : treeOf(fresh.path()))
      EXPECT_TRUE(p.starts_with("game")) << c.name << ": " << p;
    EXPECT_FALSE(fs::exists(in.root / "install.json")) << c.name;
  }
}

TEST_F(ClientWorld, DocumentsAndJarsThatAreNotWhatTheyClaim) {
  json::Json docs = world->manifest()["documents"];
  // A version document that differs from the digest the listing gives for it.
  world->rules(json::writeCompact(
      json::Json::array({{{"path", docs["versionJson"]["serverPath"]}, {"corrupt", true}}})));
  auto in = installer();
  auto r = InstallClient(in, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "version document checksum mismatch");
  // The mismatching document is not saved to disk.
  EXPECT_FALSE(fs::exists(vanillaJSONPath(in)));

  // A listed digest that is not one is refused before the document is asked for.
  std::string docPath = docs["versionJson"]["serverPath"];
  json::Json listing = {
      {"versions",
       json::Json::array({{{"id", "1.8.9"}, {"url", world->base() + docPath}, {"sha1", "not-a-digest"}}})}};
  world->rules(json::writeCompact(json::Json::array(
      {{{"path", "/mojang-meta/mc/game/version_manifest_v2.json"}, {"body", json::writeCompact(listing)}}})));
  // Clearing the log lets the check below prove that only the listing was fetched.
  world->control("DELETE", "/_world/log");
  r = InstallClient(in, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "version 1.8.9: bad sha1 \"not-a-digest\"");
  EXPECT_EQ(requested(), std::vector<std::string>{"/mojang-meta/mc/game/version_manifest_v2.json"});

  // A loader jar without its version.json is deleted.
  world->control("DELETE", "/_world/rules");
  in.cfg.forgeUniversalUrl = endpoints["mavenCentral"] + "/java3d/vecmath/1.5.2/vecmath-1.5.2.jar";
  r = InstallClient(in, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Forge jar has no version.json: open version.json: no such file or directory");
  EXPECT_FALSE(fs::exists(forgeJar(in)));

  // A loader library that matches none of the loader's accepted checksums is not installed.
  in.cfg = cfg;
  std::string p = "/org/scala-lang/scala-actors-migration_2.11/1.1.0/scala-actors-migration_2.11-1.1.0.jar";
  // The same library is served altered by both repositories that hold it, so no address yields a
  // jar with an accepted checksum.
  world->rules(json::writeCompact(json::Json::array({{{"path", "/forge-maven" + p}, {"corrupt", true}},
                                                     {{"path", "/maven-central" + p}, {"corrupt", true}}})));
  r = InstallClient(in, {});
  ASSERT_FALSE(r);
  // Served whole by both repositories that hold it, and refused: the error is the last address's.
  EXPECT_TRUE(r.error().text.starts_with("download scala-actors-migration_2.11-1.1.0.jar: "))
      << r.error().text;
  // Counting 200 responses shows both repositories really delivered the file, so the refusal came
  // from the checksum and not from a failed request; at least two, because an address may be asked
  // more than once.
  int servedCorrupt = 0;
  for (const auto& q : world->log())
    if (q["path"] == "/forge-maven" + p || q["path"] == "/maven-central" + p)
      servedCorrupt += q["status"] == 200;
  EXPECT_GE(servedCorrupt, 2);
  // Neither the refused library nor the install marker is left on disk.
  EXPECT_FALSE(fs::exists(root() / ("libraries" + p)));
  EXPECT_FALSE(fs::exists(root() / "install.json"));
}

TEST_F(ClientWorld, CancellingLeavesNoHalfFiles) {
  // Asset objects are served at 2000 bytes per second, so the download stage lasts long enough to
  // be cancelled part way through a file.
  world->rules(R"([{"path": "/mojang-resources/*", "slowBytesPerSec": 2000}])");
  auto in = installer();
  std::stop_source stop;
  // The canceller waits up to 200 × 25 ms, about 5 s, for the download stage to begin, then 300 ms
  // more so some files are part way through, and then requests the stop; if the stage never
  // appears, it stops anyway after the wait.
  std::jthread canceller([&] {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(stagesMu);
        // The lock is needed because the install's progress callback appends to `stages` at the
        // same time.
        if (!stages.empty() && stages.back() == "Downloading game files") break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  auto r = InstallClient(in, stop.get_token());
  // Joined before the checks so the stop has surely been requested and the thread no longer
  // touches `stages`.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Canceled)) << r.error().text;
  // Cancelling mid-download leaves no `.part` or `.tmp` file and no marker.
  EXPECT_EQ(partFiles(root()), std::vector<std::string>{});
  EXPECT_FALSE(Installed(in));
}

// ---- the rules on their own ----

library libWith(std::vector<osRule> rules, std::map<std::string, std::string> natives = {}) {
  // A bare library named "a:b:1" with only the rules and natives under test; the name reappears in
  // error text such as ExtractNatives' below.
  library l;
  l.name = "a:b:1";
  l.rules = std::move(rules);
  l.natives = std::move(natives);
  return l;
}

TEST(LibraryRules, Table) {
  osRule allowAll{"allow", std::nullopt}, disallowOSX{"disallow", ruleOS{"osx"}},
      onlyOSX{"allow", ruleOS{"osx"}}, disallowLinux{"disallow", ruleOS{"linux"}};
  struct Case {
    const char* name;
    std::vector<osRule> rules;
    bool allowed;
  } cases[] = {
      {"no rules", {}, true},
      {"allow, then not on osx", {allowAll, disallowOSX}, true},
      {"only osx", {onlyOSX}, false},
      {"allow, then not on linux", {allowAll, disallowLinux}, false},
      {"a rule of another word", {{"permit", std::nullopt}}, false},
  };
  // Every case is judged for linux: no rules allow; a general allow followed by a disallow for osx
  // stays allowed; an allow only for osx refuses; a general allow followed by a disallow for linux
  // refuses; and an action other than "allow" or "disallow" refuses.
  for (const auto& c : cases)
    EXPECT_EQ(libraryAllowed(libWith(c.rules), "linux"), c.allowed) << c.name;

  // The `${arch}` placeholder is filled in, as with natives-windows-${arch} becoming
  // natives-windows-64.
  EXPECT_EQ(nativeClassifier("windows", libWith({}, {{"windows", "natives-windows-${arch}"}})),
            "natives-windows-64");
  EXPECT_EQ(nativeClassifier("linux", libWith({}, {{"linux", "natives-linux"}})), "natives-linux");
  // A natives map with no entry for the asked OS gives an empty classifier, as does a library with
  // no natives at all.
  EXPECT_EQ(nativeClassifier("linux", libWith({}, {{"osx", "natives-osx"}})), "");
  EXPECT_EQ(nativeClassifier("linux", libWith({})), "");
}

TEST(ModDownloads, Table) {
  struct Case {
    const char* name;
    ModFile mod;
    bool unverifiedAllowed;
    std::string error; // empty: one download
  } cases[] = {
      {"sha256 given", {"mods/map.jar", "https://x/map.jar", "", std::string(64, 'a')}, false, ""},
      {"not a jar",
       {"mods/x.zip", "https://x/x.zip", "", std::string(64, 'a')},
       false,
       "mod \"mods/x.zip\" must be a .jar file"},
      {"upper-case extension", {"Map.JAR", "https://x/map.jar", std::string(40, 'a'), ""}, false, ""},
      {"no digest",
       {"mods/map.jar", "https://x/map.jar", "", ""},
       false,
       "mod map.jar has no sha256 in ferrowynd-config.json, so it was not installed"},
      {"no digest, allowed", {"mods/map.jar", "https://x/map.jar", "", ""}, true, ""},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.allowUnverifiedDownloads = c.unverifiedAllowed;
    // Two extra mods ride along in every case, one without a file name and one without an address;
    // the single-download check below shows both are dropped without an error.
    cfg.mods = {c.mod, {"", "https://x/skipped.jar", "", ""}, {"skipped.jar", "", "", ""}};
    Installer in = NewInstaller("/g", cfg);
    auto r = modDownloads(in);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().text;
    ASSERT_EQ(r->size(), 1u) << c.name;
    // The download lands in root/mods under the mod's file name alone: "mods/map.jar" becomes
    // /g/mods/map.jar and "Map.JAR" becomes /g/mods/Map.JAR.
    EXPECT_EQ((*r)[0].path, fs::path("/g/mods") / fs::path(c.mod.file).filename()) << c.name;
    // Every accepted case expects `verify` set, including the one allowed without a digest.
    EXPECT_TRUE((*r)[0].verify) << c.name;
  }
}

TEST(SplashSetting, Cases) {
  const std::string comment = "#Forge splash screen (managed by the Ferrowynd launcher)\n";
  struct Case {
    const char* name;
    std::optional<std::string> before;
    bool splash;
    std::string after;
  } cases[] = {
      {"no file", std::nullopt, false, comment + "enabled=false\n"},
      {"other lines kept, CR LF read", "a=1\r\nenabled=true\r\n\r\n", false, "a=1\nenabled=false\n"},
      {"indented line replaced", "  enabled=false\nb=2", true, "enabled=true\nb=2\n"},
      {"no enabled line", "b=2\n", true, comment + "enabled=true\nb=2\n"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    Config cfg;
    cfg.forgeSplash = c.splash;
    Installer in = NewInstaller(dir.path(), cfg);
    fs::path file = dir / "config/splash.properties";
    if (c.before) {
      fs::create_directories(file.parent_path());
      ASSERT_TRUE(writeFile(file, *c.before));
    }
    // An existing enabled line is rewritten in place without the header, leading spaces dropped,
    // other lines kept, CR LF read as LF, trailing blank lines dropped and a final newline added;
    // without such a line, the header and the setting go first.
    ASSERT_TRUE(applySplashSetting(in)) << c.name;
    EXPECT_EQ(*readFile(file), c.after) << c.name;
  }
  // A file that already says what is wanted is not written at all, whatever else it holds.
  testing::TempDir dir;
  Installer in = NewInstaller(dir.path(), Config{});
  fs::create_directories(dir / "config");
  ASSERT_TRUE(writeFile(dir / "config/splash.properties", "x=1\r\n enabled=false \r\n"));
  ::chmod((dir / "config").c_str(), 0555);
  // The folder was made read-only just above, so success here also shows that no new file was
  // created in it; the mode is restored afterwards so the temporary folder can be removed.
  EXPECT_TRUE(applySplashSetting(in));
  ::chmod((dir / "config").c_str(), 0755);
  // The CR LF endings and the spaces around the setting survive untouched.
  EXPECT_EQ(*readFile(dir / "config/splash.properties"), "x=1\r\n enabled=false \r\n");
}

TEST(LocalMods, CopiedWhenNewOrChanged) {
  testing::TempDir dir;
  Installer in = NewInstaller(dir / "game", Config{});
  in.exeDir = dir / "launcher";
  EXPECT_TRUE(copyLocalMods(in)); // no folder beside the launcher: nothing to do
  EXPECT_FALSE(fs::exists(dir / "game/mods"));

  // A directory named folder.jar and a non-jar readme must be skipped, while HUD.JAR is taken
  // despite its upper-case extension.
  fs::create_directories(dir / "launcher/mods/folder.jar");
  ASSERT_TRUE(writeFile(dir / "launcher/mods/map.jar", "map v1"));
  ASSERT_TRUE(writeFile(dir / "launcher/mods/HUD.JAR", "hud"));
  ASSERT_TRUE(writeFile(dir / "launcher/mods/readme.txt", "read me"));
  ASSERT_TRUE(copyLocalMods(in));
  EXPECT_EQ(treeOf(dir / "game/mods"), (std::set<std::string>{"HUD.JAR", "map.jar"}));
  EXPECT_EQ(*readFile(dir / "game/mods/map.jar"), "map v1");

  // Same size, other content and time: a new build of the player's mod.
  ASSERT_TRUE(writeFile(dir / "launcher/mods/map.jar", "map v2"));
  // The access time is left alone (UTIME_OMIT) and the modification time is set to a fixed value,
  // so the copy must see the change even though both versions are six bytes long.
  struct timespec t[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
  ::utimensat(AT_FDCWD, (dir / "launcher/mods/map.jar").c_str(), t, 0);
  ASSERT_TRUE(copyLocalMods(in));
  EXPECT_EQ(*readFile(dir / "game/mods/map.jar"), "map v2");

  // Unchanged since: not written again.
  struct stat before {
  }, after{};
  ::stat((dir / "game/mods/map.jar").c_str(), &before);
  ASSERT_TRUE(copyLocalMods(in));
  ::stat((dir / "game/mods/map.jar").c_str(), &after);
  // An unchanged inode shows the copy in the mods folder was not replaced by a new file.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// A zip with the given entries; a name ending in "@" is stored as a symbolic link (without the "@").
fs::path makeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
                 uint32_t mode = 0) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, body] : entries) {
    std::string n = name;
    bool link = n.ends_with("@");
    if (link) n.pop_back();
    // A freep of 0 means libzip does not take ownership of the buffer; it must stay alive until
    // zip_close, which it does because the bodies belong to `entries`.
    zip_source_t* src = zip_source_buffer(za, body.data(), body.size(), 0);
    // Names ending in "/" become directory entries, and their body source is not used.
    zip_int64_t i = n.ends_with("/") ? zip_dir_add(za, n.c_str(), ZIP_FL_ENC_RAW)
                                     : zip_file_add(za, n.c_str(), src, ZIP_FL_ENC_RAW);
    // A Unix mode travels in the upper 16 bits of the external attributes, as with S_IFREG | 04777
    // shifted left by 16; it is set only for links or when a mode is given.
    if (link || mode)
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(link ? (S_IFLNK | 0777) : (S_IFREG | mode))
                                           << 16);
  }
  // zip_close is where the archive is actually written to disk.
  zip_close(za);
  return path;
}

TEST(ExtractZip, ExcludesStripsSkipsLinksAndStopsAtUnsafeNames) {
  testing::TempDir dir;
  auto zip = makeZip(dir / "n.jar", {{"top/", ""},
                                     {"top/META-INF/MANIFEST.MF", "m"},
                                     {"top/liblwjgl.so", "so"},
                                     {"top/link@", "/etc/passwd"},
                                     {"top/sub/a.txt", "a"}});
  // With the last argument true, the leading "top/" folder is dropped from each name; the excluded
  // prefix removes META-INF, and the link entry is not created at all, as the expected tree shows.
  ASSERT_TRUE(extractZip(zip, dir / "out", {"top/META-INF/"}, true));
  EXPECT_EQ(treeOf(dir / "out"), (std::set<std::string>{"liblwjgl.so", "sub", "sub/a.txt"}));

  // Modes: never more than 0755, always writable by the owner.
  auto exec = makeZip(dir / "x.jar", {{"run.sh", "#!/bin/sh\n"}}, 04777);
  ASSERT_TRUE(extractZip(exec, dir / "x", {}, false));
  struct stat st {};
  ::stat((dir / "x/run.sh").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Mode 0444 must come out as 0644: write permission for the owner is added.
  auto readOnly = makeZip(dir / "r.jar", {{"lib.so", "so"}}, 0444);
  ASSERT_TRUE(extractZip(readOnly, dir / "r", {}, false));
  ::stat((dir / "r/lib.so").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  auto evil = makeZip(dir / "evil.jar", {{"ok.dll", "ok"}, {"../evil.dll", "evil"}});
  auto r = extractZip(evil, dir / "e", {}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "unsafe path in archive: ../evil.dll");
  // The "../evil.dll" entry stops the extraction with an error, and nothing is written beside the
  // target folder.
  EXPECT_FALSE(fs::exists(dir / "evil.dll"));
}

TEST(ExtractNatives, AnUnsafeEntryNamesTheLibrary) {
  testing::TempDir dir;
  Installer in = NewInstaller(dir.path(), Config{});
  fs::create_directories(dir / "libraries/a/b/1");
  makeZip(dir / "libraries/a/b/1/b-1-natives-linux.jar", {{"../evil.dll", "evil"}});
  versionJSON v;
  library lib = libWith({}, {{"linux", "natives-linux"}});
  // The classifier's path is relative to the libraries folder, matching the jar made above under
  // dir/libraries.
  lib.downloads.classifiers["natives-linux"] = artifact{"a/b/1/b-1-natives-linux.jar", "", "", 0};
  v.Libraries = {lib};
  auto r = extractNatives(in, v);
  ASSERT_FALSE(r);
  // The archive's error is prefixed with "natives" and the library's name, so the user can tell
  // which library was refused.
  EXPECT_EQ(r.error().text, "natives a:b:1: unsafe path in archive: ../evil.dll");
}

} // namespace
} // namespace fy
