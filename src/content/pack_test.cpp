// The client pack against the test world's signed pack service: install, update, refusals, offline use,
// repairs, and zips that try to write where they must not.
#include "content/pack.h"
#include "install/world_testing.h"

#include "util/crypto.h"
#include "util/encoding.h"
#include "util/files.h"
#include "util/timefmt.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

namespace fs = std::filesystem;

// Every file below `dir` with its bytes, to show a game folder was left exactly as it was.
std::map<std::string, std::string> snapshotTree(const fs::path& dir) {
  // The map is sorted by relative path, so two snapshots compare equal only when the same paths
  // exist with the same bytes. Folders are recorded as "<dir>", so an added empty folder also
  // counts as a change.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? *readFile(e.path()) : "<dir>";
  return out;
}

// Writes a file of the test's making, with its folders.
Result<> put(const fs::path& file, std::string_view bytes) {
  // The parent folders are created first because writeFile is only given the file path.
  fs::create_directories(file.parent_path());
  return writeFile(file, bytes);
}

// ---- a zip writer of our own, for archives no honest tool would make ----

uint32_t crc32(std::string_view data) {
  // This is bitwise reflected CRC-32, the checksum zip stores for each entry's unpacked data. The
  // register starts all ones and is inverted at the end.
  uint32_t c = 0xffffffffu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k)
      c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Zip integers are little-endian, so the low byte is written first.
void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

struct RawEntry {
  std::string name, data;
  // The high 16 bits of the central entry's external attributes carry this mode.
  uint32_t unixMode = 0100644;          // 0120777 makes a symbolic link
  std::optional<uint32_t> declaredSize; // the unpacked size the archive claims, when it lies
};

// Deflate-compressed entries made of one stored block each, so the declared unpacked size can differ from
// what the data really unpacks to.
std::string zipOf(const std::vector<RawEntry>& entries) {
  // Local headers and data go to `out`, while central directory entries collect in `central`; the
  // two are joined once every entry is written.
  std::string out, central;
  for (const auto& e : entries) {
    std::string body;
    // Each entry is a single deflate block with the final bit set and the stored type. Its raw
    // bytes follow a length and its one's complement, so no compressor is needed.
    body += '\x01'; // the final block, stored
    put16(body, static_cast<uint32_t>(e.data.size()));
    put16(body, static_cast<uint32_t>(~e.data.size() & 0xffff));
    body += e.data;
    const uint32_t crc = crc32(e.data);
    // The declared unpacked size is written in both headers. Setting declaredSize smaller than the
    // data (100 against 5000 bytes) makes an archive whose entry really unpacks to more than it
    // claims.
    const uint32_t size = e.declaredSize.value_or(static_cast<uint32_t>(e.data.size()));
    // The offset of this local header is recorded so the central entry can point back to it.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    put32(out, 0x04034b50);
    // The fields are version needed 20, no flags, method 8 (deflate), and a fixed time and date
    // that the same arguments repeat in the central entry.
    put16(out, 20), put16(out, 0), put16(out, 8), put16(out, 0), put16(out, 0x21);
    // The compressed size is the stored block with its 5-byte header, while the unpacked size is
    // the declared one.
    put32(out, crc), put32(out, static_cast<uint32_t>(body.size())), put32(out, size);
    put16(out, static_cast<uint32_t>(e.name.size())), put16(out, 0);
    out += e.name + body;
    put32(central, 0x02014b50);
    put16(central, 0x0314); // made on Unix, so the mode bits count
    put16(central, 20), put16(central, 0), put16(central, 8), put16(central, 0), put16(central, 0x21);
    put32(central, crc), put32(central, static_cast<uint32_t>(body.size())), put32(central, size);
    put16(central, static_cast<uint32_t>(e.name.size())), put16(central, 0), put16(central, 0);
    // These are the comment length, disk number, internal attributes, external attributes (mode in
    // the high half) and the local header offset, in that order.
    put16(central, 0), put16(central, 0), put32(central, e.unixMode << 16), put32(central, offset);
    central += e.name;
  }
  // The central directory starts right after the last entry's data, and the end record gives this
  // offset.
  const uint32_t start = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  // Single-disk archive: the disk numbers are zero and the entries-on-this-disk count equals the
  // total.
  put16(out, 0), put16(out, 0);
  put16(out, static_cast<uint32_t>(entries.size())), put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size())), put32(out, start), put16(out, 0);
  return out;
}

// ---- against the world's pack service ----

struct PackWorld : testing::WorldSuite {
  // This is the game folder each Installer works in, and SetUp never clears it, so files stay from
  // one sync to the next within a test.
  testing::TempDir dir;
  Config cfg;
  json::Json pack;
  std::vector<std::string> logLines;

  void SetUp() override {
    WorldSuite::SetUp();
    // The base suite may have failed to start the world, and then `world` must not be used.
    if (HasFatalFailure()) return;
    // Deleting the world's pack resets the service to its default published pack. The reply
    // describes it: manifest URL, public key, per-file digests and the zip's digest.
    pack = world->control("DELETE", "/_world/pack");
    ASSERT_TRUE(pack.is_object());
    cfg.clientPack = {pack["manifestUrl"].get<std::string>(), pack["publicKey"].get<std::string>()};
  }
  Installer installer() {
    Installer in = NewInstaller(dir.path(), cfg);
    // Each Installer made here appends its log lines to the shared logLines, which tests clear
    // themselves.
    in.log = [this](const std::string& line) { logLines.push_back(line); };
    return in;
  }
  json::Json publish(const std::string& body) { return world->control("POST", "/_world/pack", body); }
  PackResult sync() {
    auto r = SyncPack(installer(), {});
    // A failed sync is reported but returns an empty result, so the test goes on to its later
    // checks instead of stopping.
    EXPECT_TRUE(r) << r.error().text;
    return r.value_or(PackResult{});
  }
  // Requests for pack zips since the log was last cleared.
  int zipRequests() {
    int n = 0;
    for (const auto& r : world->log())
      if (r["path"].get<std::string>().ends_with(".zip")) ++n;
    return n;
  }
  bool logged(std::string_view line) const { return std::ranges::find(logLines, line) != logLines.end(); }
  std::string digestOf(const std::string& rel) {
    // A missing or unreadable file gives "", which never equals a published digest, so the
    // comparison fails for it.
    return digestFileHex(Digest::SHA256, dir / rel).value_or("");
  }
};

TEST_F(PackWorld, FirstInstallPlacesEveryFileAndKeepsTheZip) {
  std::vector<std::string> stages;
  Installer in = installer();
  in.progress = [&](const std::string& stage, int64_t, int64_t) {
    // Progress is reported many times per stage, so a stage is recorded only when it differs from
    // the last one. The vector therefore holds each stage once, in order.
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
  };
  auto r = SyncPack(in, {});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->Version, "1.0.0");
  EXPECT_TRUE(r->Updated);
  EXPECT_FALSE(r->Repaired || r->Offline);
  EXPECT_EQ(stages,
            (std::vector<std::string>{"Downloading client pack 1.0.0", "Installing client pack 1.0.0"}));

  std::map<std::string, std::string> want = pack["files"];
  for (const auto& [path, sum] : want)
    EXPECT_EQ(digestOf(path), sum) << path;
  PackState st = InstalledPack(installer());
  EXPECT_EQ(st.Version, "1.0.0");
  EXPECT_EQ(st.ZipSHA256, pack["zip"]["sha256"]);
  EXPECT_EQ(st.Files, want);
  EXPECT_TRUE(parseRFC3339(st.InstalledAt)) << st.InstalledAt;
  EXPECT_EQ(digestOf("clientpack/current.zip"), pack["zip"]["sha256"]);
  // Neither the download nor the staging folder may remain after a successful install. Only the
  // cached current.zip is kept.
  EXPECT_FALSE(fs::exists(dir / "clientpack/download.zip"));
  EXPECT_FALSE(fs::exists(dir / "clientpack/staging"));

  // The same published pack again: nothing to do, nothing downloaded.
  world->control("DELETE", "/_world/log");
  auto again = sync();
  EXPECT_EQ(again.Version, "1.0.0");
  EXPECT_FALSE(again.Updated || again.Repaired || again.Offline);
  EXPECT_EQ(zipRequests(), 0);
}

TEST_F(PackWorld, UpdateReplacesThePackAndKeepsWhatThePlayerChanged) {
  for (bool playerChanged : {false, true}) {
    SCOPED_TRACE(playerChanged ? "player changed files" : "untouched files");
    // Each pass starts from an empty game folder, so the second pass does not inherit the first
    // pass's install.
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    logLines.clear();
    // Version 1.0.0 is installed first so that 1.1.0 is an update from a known state.
    publish(R"({"version": "1.0.0"})");
    sync();
    const std::string editedCfg = "# mine\nchat {\n  B:timestamps=false\n}\n";
    if (playerChanged) {
      ASSERT_TRUE(put(dir / "config/ferrowynd-core.cfg", editedCfg));
      // The pack's jar is overwritten with other bytes, so the installed digest no longer matches
      // it.
      ASSERT_TRUE(put(dir / "mods/ferrowynd-core-1.0.0.jar", "my own build"));
    }
    auto next = publish(R"({"version": "1.1.0"})");
    auto r = sync();
    EXPECT_EQ(r.Version, "1.1.0");
    EXPECT_TRUE(r.Updated);

    std::map<std::string, std::string> want = next["files"];
    for (const auto& [path, sum] : want) {
      // Only the edited config is skipped. Every other file of the new pack must match, even when
      // the player changed things.
      if (playerChanged && path == "config/ferrowynd-core.cfg") continue;
      EXPECT_EQ(digestOf(path), sum) << path;
    }
    if (playerChanged) {
      EXPECT_EQ(*readFile(dir / "config/ferrowynd-core.cfg"), editedCfg);
      EXPECT_TRUE(logged("client pack: keeping your edited config/ferrowynd-core.cfg"));
      EXPECT_EQ(*readFile(dir / "mods/ferrowynd-core-1.0.0.jar"), "my own build"); // dropped, but changed
    } else {
      EXPECT_FALSE(fs::exists(dir / "mods/ferrowynd-core-1.0.0.jar")); // dropped from the pack
      // With nothing changed by the player, an update writes no log lines at all.
      EXPECT_TRUE(logLines.empty());
    }
    // The recorded files are the new pack's list, even when the edited config was kept instead of
    // written.
    EXPECT_EQ(InstalledPack(installer()).Files, want);
    EXPECT_EQ(digestOf("clientpack/current.zip"), next["zip"]["sha256"]);
    EXPECT_FALSE(fs::exists(dir / "clientpack/download.zip"));
  }
}

TEST_F(PackWorld, AnUnacceptableManifestStopsTheStartAndTouchesNothing) {
  // A pack is installed first, so refusals of a newer manifest can be shown to leave it untouched.
  sync();
  world->control("DELETE", "/_world/log");
  // This is a signature-sized value of zero bytes that is valid base64 but does not sign the
  // manifest.
  const std::string zeros = base64Encode(std::string(64, '\0'));
  struct Case {
    std::string name, publish, rules, key, want;
  } cases[] = {
      {"older version", R"({"version": "0.9.0"})", "", "",
       "pack 0.9.0 is older than the installed 1.0.0; refusing to downgrade"},
      {"unsigned", R"({"version": "1.1.0", "signed": false})", "", "", "pack.json is not signed"},
      {"signature of other bytes", R"({"version": "1.1.0"})",
       R"([{"path": "/client-pack/pack.json.sig", "body": ")" + zeros + R"("}])", "",
       "pack.json signature check failed"},
      {"signature not base64", R"({"version": "1.1.0"})",
       R"([{"path": "/client-pack/pack.json.sig", "body": "not base64!"}])", "",
       "pack.json signature check failed"},
      {"re-serialised manifest", R"({"reserialise": true})", "", "", "pack.json signature check failed"},
      {"key not base64", "", "", "bm90IGEga2V5", "clientPack.publicKey is not a base64 Ed25519 key"},
      {"needs a newer launcher", R"({"version": "1.1.0", "minLauncher": "2.0.10"})", "", "",
       "this client pack needs launcher 2.0.10 or newer (you have 2.0.0)"},
      // Without a key nothing is signed, so the document itself is what is refused.
      {"not JSON", "", R"([{"path": "/client-pack/pack.json", "body": "{\"version\": "}])", "-",
       "bad pack.json: "},
      {"zero size", "",
       R"([{"path": "/client-pack/pack.json", "body": "{\"version\": \"2\", \"url\": \"https://example.org/p.zip\", \"sha256\": \")" +
           std::string(64, 'a') + R"(\", \"size\": 0}"}])",
       "-", "client pack: pack.json has a bad size"},
  };
  // One snapshot serves every case, so no refusal may change anything, including the state and
  // cached zip.
  const auto before = snapshotTree(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the default published pack before its own publish and request rules.
    world->control("DELETE", "/_world/pack");
    if (!c.publish.empty()) publish(c.publish);
    world->rules(c.rules.empty() ? "[]" : c.rules);
    // The config is saved and restored around each call, so a cleared or replaced key affects only
    // its own case.
    Config saved = cfg;
    // "-" means no key at all, so the manifest is read unsigned and only its own content can be
    // refused.
    if (c.key == "-")
      cfg.clientPack.publicKey.clear();
    else if (!c.key.empty())
      cfg.clientPack.publicKey = c.key;
    auto r = SyncPack(installer(), {});
    cfg = saved;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::ClientUpdateRejected)) << r.error().text;
    // The text is checked by prefix because some causes, such as a JSON parse error, add detail
    // after it.
    EXPECT_TRUE(r.error().text.starts_with("client update rejected: " + c.want)) << r.error().text;
    EXPECT_EQ(snapshotTree(dir.path()), before);
  }
  // No case gets as far as fetching a zip.
  EXPECT_EQ(zipRequests(), 0);
}

TEST_F(PackWorld, UnreachableManifestUsesAndRepairsTheInstalledPack) {
  struct Case {
    std::string name, rules, cause;
  } cases[] = {
      {"manifest down", R"([{"path": "/client-pack/pack.json", "status": 503}])", "client pack: HTTP 503"},
      {"signature down", R"([{"path": "/client-pack/pack.json.sig", "status": 500}])",
       "client pack signature: HTTP 500"},
  };
  // Nothing installed: nothing to fall back to.
  world->rules(cases[0].rules);
  auto none = SyncPack(installer(), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "client pack: HTTP 503");
  EXPECT_FALSE(none.error().is(ErrorKind::ClientUpdateRejected));

  world->rules("[]");
  sync();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logLines.clear();
    // A file is removed before each case so the offline fallback has something to repair.
    fs::remove(dir / "mods/ferrowynd-hud.jar");
    world->control("DELETE", "/_world/log");
    world->rules(c.rules);
    auto r = sync();
    EXPECT_EQ(r.Version, "1.0.0");
    EXPECT_TRUE(r.Offline);
    EXPECT_TRUE(r.Repaired);
    EXPECT_FALSE(r.Updated);
    EXPECT_EQ(digestOf("mods/ferrowynd-hud.jar"), pack["files"]["mods/ferrowynd-hud.jar"]);
    // The log names the fetch failure and the installed version being used instead of an update.
    EXPECT_TRUE(logged("client pack: " + c.cause + " (using installed 1.0.0)"));
    EXPECT_TRUE(logged("client pack: restoring mods/ferrowynd-hud.jar"));
    // The repair is done from the cached zip, so no zip is fetched while the service is
    // unreachable.
    EXPECT_EQ(zipRequests(), 0);
  }
}

TEST_F(PackWorld, RepairRestoresFromTheCachedZipOrSaysItCannot) {
  sync();
  world->control("DELETE", "/_world/log");
  // One file is changed, one removed, and one config edited, so each kind of difference is covered
  // at once.
  ASSERT_TRUE(put(dir / "mods/ferrowynd-hud.jar", "changed"));
  fs::remove(dir / "resourcepacks/Ferrowynd.zip");
  const std::string editedCfg = "keys {\n  I:emote=48\n}\n";
  ASSERT_TRUE(put(dir / "config/ferrowynd-keys.cfg", editedCfg));
  auto r = sync();
  EXPECT_TRUE(r.Repaired);
  EXPECT_FALSE(r.Updated || r.Offline);
  std::map<std::string, std::string> want = pack["files"];
  for (const auto& [path, sum] : want) {
    if (path != "config/ferrowynd-keys.cfg") EXPECT_EQ(digestOf(path), sum) << path;
  }
  EXPECT_EQ(*readFile(dir / "config/ferrowynd-keys.cfg"), editedCfg); // configuration is never "repaired"
  // Both restored files are reported in a single line, separated by a comma.
  EXPECT_TRUE(logged("client pack: restoring mods/ferrowynd-hud.jar, resourcepacks/Ferrowynd.zip"));
  EXPECT_EQ(zipRequests(), 0);

  // Without the cached copy (or with one that is not the installed zip) there is nothing to restore from.
  for (bool corrupt : {true, false}) {
    SCOPED_TRACE(corrupt ? "cached copy changed" : "cached copy deleted");
    if (corrupt)
      ASSERT_TRUE(put(dir / "clientpack/current.zip", "not the pack"));
    else
      fs::remove(dir / "clientpack/current.zip");
    // The removed jar needs a restore, which is what finds the cached copy unusable.
    fs::remove(dir / "mods/ferrowynd-hud.jar");
    auto failed = SyncPack(installer(), {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text,
              "client pack files were changed (mods/ferrowynd-hud.jar) and the cached copy "
              "is missing; use Install / Update Client");
  }
}

TEST_F(PackWorld, AFailedDownloadLeavesTheInstalledPack) {
  sync();
  const auto before = snapshotTree(dir.path());
  publish(R"({"version": "1.1.0"})");
  // The zip's bytes are corrupted in transit, so the download's checksum check fails.
  world->rules(R"([{"path": "/client-pack/ferrowynd-pack-1.1.0.zip", "corrupt": true}])");
  auto r = SyncPack(installer(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "download download.zip: checksum mismatch for download.zip");
  // The failed download leaves neither a download.zip nor any changed file behind.
  EXPECT_EQ(snapshotTree(dir.path()), before);
}

TEST_F(PackWorld, PrepareLaunchChecksThePackOnlyWhenOneIsConfigured) {
  // With a pack configured, preparing a launch installs it like SyncPack.
  auto r = PrepareLaunch(installer(), {});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->Version, "1.0.0");
  EXPECT_TRUE(r->Updated);

  // Clearing clientPack turns pack handling off entirely.
  cfg.clientPack = {};
  world->control("DELETE", "/_world/log");
  auto none = PrepareLaunch(installer(), {});
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_EQ(none->Version, "");
  EXPECT_FALSE(none->Updated || none->Repaired || none->Offline);
  // Without a configured pack, preparing a launch makes no request to the world.
  EXPECT_EQ(world->log().size(), 0u);
}

// ---- zips applied directly ----

struct PackZip : ::testing::Test {
  testing::TempDir dir;
  // This member is initialised after `dir` because it is declared after it, so dir.path() already
  // exists here.
  Installer in = NewInstaller(dir.path(), Config{});

  Result<> apply(const std::vector<RawEntry>& entries) {
    auto zip = dir / "clientpack/download.zip";
    // The archive is written where a download would land, so applyPack finds it as it would after
    // SyncPack.
    EXPECT_TRUE(put(zip, zipOf(entries)));
    // zipOf is deterministic, so the digest passed is that of the bytes just written. The
    // installed state is read fresh for each call.
    return applyPack(in, zip, "2", sha256Hex(zipOf(entries)), InstalledPack(in));
  }
};

TEST_F(PackZip, HostileEntriesAreRefusedBeforeTheGameFolderChanges) {
  ASSERT_TRUE(put(dir / "mods/mine.jar", "the player's"));
  // The recorded digest "00" differs from the file's, so mods/mine.jar counts as changed by the
  // player and must survive.
  ASSERT_TRUE(put(dir / "clientpack/state.json", R"({"version": "1", "files": {"mods/mine.jar": "00"}})"));
  // The good entry comes before each bad one, so the refusal has to happen before anything is
  // written.
  const RawEntry good{"mods/good.jar", "PK-ish"};
  struct Case {
    RawEntry bad;
    std::string want;
  } cases[] = {
      {{"mods/link.jar", "../../../.bashrc", 0120777}, "client pack: mods/link.jar is a link"},
      {{"mods/../x", "x"},
       "client pack: mods/../x is outside mods/, config/, resourcepacks/ or shaderpacks/"},
      {{"..\\x", "x"}, "client pack: ..\\x is outside mods/, config/, resourcepacks/ or shaderpacks/"},
      {{"/mods/x.jar", "x"},
       "client pack: /mods/x.jar is outside mods/, config/, resourcepacks/ or shaderpacks/"},
      {{"readme.txt", "x"},
       "client pack: readme.txt is outside mods/, config/, resourcepacks/ or shaderpacks/"},
      {{"saves/x.dat", "x"},
       "client pack: saves/x.dat is outside mods/, config/, resourcepacks/ or shaderpacks/"},
      {{"mods", "x"}, "client pack: mods is outside mods/, config/, resourcepacks/ or shaderpacks/"},
      {{"mods/notes.txt", "x"}, "client pack: mods/notes.txt: only .jar files may go in mods/"},
      {{"config/con.txt", "x"}, "unsafe path in archive: config/con.txt"},
      {{"mods/big.jar", std::string(5000, 'x'), 0100644, 100},
       "client pack: mods/big.jar: archive entry is larger than declared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad.name);
    const auto before = snapshotTree(dir.path());
    auto r = apply({good, c.bad});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.want);
    // The test's own download.zip is removed before comparing, so the snapshot covers only what
    // applyPack may have changed.
    fs::remove(dir / "clientpack/download.zip");
    EXPECT_EQ(snapshotTree(dir.path()), before);
  }
}

TEST_F(PackZip, EntryNamesAreCleanedAndSubfoldersOfModsTakeAnyFile) {
  auto r =
      apply({{"mods\\a.jar", "a"}, {"mods/./b.JAR", "b"}, {"mods/1.8.9/x.cfg", "c"}, {"config//d.cfg", "d"}});
  ASSERT_TRUE(r) << r.error().text;
  PackState st = InstalledPack(in);
  std::vector<std::string> paths;
  for (const auto& [p, _] : st.Files)
    paths.push_back(p);
  // st.Files is a sorted map, so this order is the sorted cleaned paths.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"config/d.cfg", "mods/1.8.9/x.cfg", "mods/a.jar", "mods/b.JAR"}));
  EXPECT_EQ(*readFile(dir / "mods/a.jar"), "a");
  // Recorded digests are SHA-256 of the unpacked bytes, not of the archive entry.
  EXPECT_EQ(st.Files["mods/a.jar"], sha256Hex("a"));
  // The applied zip became the cached copy.
  EXPECT_TRUE(fs::exists(dir / "clientpack/current.zip"));
  EXPECT_FALSE(fs::exists(dir / "clientpack/download.zip"));
}

TEST_F(PackZip, RecordedPathsOutsideThePackFoldersAreNeverUsed) {
  // A state that names files the pack could never have written: they are not hashed, restored or deleted.
  ASSERT_TRUE(put(dir / "launcher.json", "{}"));
  // The state names a file outside the pack folders with its true digest, a path that climbs out
  // of mods, and one ordinary mods path.
  ASSERT_TRUE(put(dir / "clientpack/state.json",
                  R"({"version": "1", "zipSha256": "00", "files": {"launcher.json": ")" + sha256Hex("{}") +
                      R"(", "mods/../launcher.json": "00", "mods/a.jar": ")" + sha256Hex("a") + R"("}})"));
  PackState st = InstalledPack(in);
  // Reading the state drops both paths outside the pack folders and keeps only mods/a.jar.
  EXPECT_EQ(st.Files, (std::map<std::string, std::string>{{"mods/a.jar", sha256Hex("a")}}));
  auto r = apply({{"mods/b.jar", "b"}});
  ASSERT_TRUE(r) << r.error().text;
  // Applying a pack that no longer lists these paths still leaves launcher.json alone.
  EXPECT_EQ(*readFile(dir / "launcher.json"), "{}");
}

TEST(PackManifestRules, EachFieldRule) {
  // In the good manifest the version is "1.0", the URL is https, the digest is 64 hex digits and
  // the size is 100. The last two fields are left empty.
  const PackManifest good{"Ferrowynd", "1.0", "https://example.org/p.zip", std::string(64, 'a'), 100, "", ""};
  ASSERT_TRUE(good.validate());
  struct Case {
    std::string name;
    std::function<void(PackManifest&)> change;
    std::string want; // empty: accepted
  } cases[] = {
      {"no version", [](PackManifest& m) { m.Version = ""; }, "client pack: pack.json has no version"},
      {"64 characters", [](PackManifest& m) { m.Version = std::string(63, '1') + "\u00e9"; }, ""},
      {"65 characters", [](PackManifest& m) { m.Version = std::string(65, '1'); },
       "client pack: pack.json has no version"},
      {"plain http elsewhere", [](PackManifest& m) { m.URL = "http://example.org/p.zip"; },
       "client pack: http://example.org/p.zip: only https:// downloads are allowed"},
      {"http to loopback", [](PackManifest& m) { m.URL = "http://127.0.0.1:9/p.zip"; }, ""},
      {"63 digits", [](PackManifest& m) { m.SHA256 = std::string(63, 'a'); },
       "client pack: pack.json needs a sha256 of the zip"},
      {"not hex", [](PackManifest& m) { m.SHA256 = std::string(64, 'g'); },
       "client pack: pack.json needs a sha256 of the zip"},
      {"upper case", [](PackManifest& m) { m.SHA256 = std::string(64, 'A'); }, ""},
      {"size 0", [](PackManifest& m) { m.Size = 0; }, "client pack: pack.json has a bad size"},
      {"size 1 GiB", [](PackManifest& m) { m.Size = 1073741824; }, ""},
      {"size above 1 GiB", [](PackManifest& m) { m.Size = 1073741825; },
       "client pack: pack.json has a bad size"},
      {"same launcher", [](PackManifest& m) { m.MinLauncher = "2.0"; }, ""},
      {"newer launcher", [](PackManifest& m) { m.MinLauncher = "2.1"; },
       "this client pack needs launcher 2.1 or newer (you have 2.0.0)"},
  };
  for (const auto& c : cases) {
    // Each case changes a fresh copy of the good manifest, so only one rule is broken at a time.
    PackManifest m = good;
    c.change(m);
    auto r = m.validate();
    if (c.want.empty())
      EXPECT_TRUE(r) << c.name << ": " << r.error().text;
    else
      EXPECT_EQ(r ? "" : r.error().text, c.want) << c.name;
  }
}

} // namespace
} // namespace fy
