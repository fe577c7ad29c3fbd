// Downloads against the local test world: the real file chain of the game, with faults injected.
#include "install/download.h"
#include "install/world_testing.h"

#include "startup/endpoints.h"
#include "util/crypto.h"
#include "util/files.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

struct WorldFixture : testing::WorldSuite {
  // Declared before `in` so the folder exists when NewInstaller is given its path; each test gets
  // a fresh one while the world process is shared.
  testing::TempDir dir;
  Installer in = NewInstaller(dir.path(), Config{});

  // Counts logged requests whose path matches exactly.
  int requests(const std::string& path) {
    int n = 0;
    for (const auto& r : world->log())
      if (r["path"] == path) ++n;
    return n;
  }
};

TEST_F(WorldFixture, InstallsTheGameFileChain) {
  json::Json manifest, version, index;
  // Walks the chain from the version manifest to 1.8.9's version file, then to its client jar,
  // libraries, asset index and asset objects.
  ASSERT_TRUE(in.getJSON({}, endpoints["mojangMeta"] + "/mc/game/version_manifest_v2.json", manifest));
  std::string versionURL;
  for (const auto& v : manifest["versions"])
    if (v["id"] == "1.8.9") versionURL = v["url"];
  ASSERT_FALSE(versionURL.empty());
  auto raw = in.getJSON({}, versionURL, version);
  // Besides the request succeeding, the body must have decoded as JSON.
  ASSERT_TRUE(raw && !raw->decodeError);
  EXPECT_EQ(version["id"], "1.8.9");

  std::vector<download> list;
  const auto& client = version["downloads"]["client"];
  // The fields in order: address list, target path, SHA-1, an empty SHA-256 and the expected size.
  list.push_back({{client["url"]}, dir / "versions/1.8.9/1.8.9.jar", client["sha1"], "", client["size"]});
  const auto& ai = version["assetIndex"];
  download indexFile{{ai["url"]}, dir / "assets/indexes/1.8.json", ai["sha1"]};
  for (const auto& lib : version["libraries"]) {
    // Libraries with no downloadable artifact are skipped.
    if (!lib.contains("downloads") || !lib["downloads"].contains("artifact")) continue;
    const auto& a = lib["downloads"]["artifact"];
    list.push_back(
        {{a["url"]}, dir / "libraries" / a["path"].get<std::string>(), a["sha1"], "", a["size"], true, true});
  }
  ASSERT_TRUE(in.fetchAll({}, "Downloading libraries", list));
  ASSERT_TRUE(in.fetch({}, indexFile));
  ASSERT_TRUE(json::overlay(*json::parse(*readFile(indexFile.path)), index));
  std::vector<download> objects;
  for (const auto& [name, obj] : index["objects"].items()) {
    // Objects are named by hash. The first two hex characters name the folder both on the server
    // and on disk, and the full hash is the expected SHA-1.
    std::string h = obj["hash"];
    objects.push_back({{endpoints["mojangResources"] + "/" + h.substr(0, 2) + "/" + h},
                       dir / "assets/objects" / h.substr(0, 2) / h,
                       h,
                       "",
                       obj["size"]});
  }
  // Makes sure the index lists more than a handful of objects.
  ASSERT_GT(objects.size(), 10u);
  ASSERT_TRUE(in.fetchAll({}, "Downloading assets", objects));
  for (auto d : list) {
    // Copies are marked for verification before present() is asked, leaving `list` as it was.
    d.verify = true;
    EXPECT_TRUE(d.present()) << d.path;
  }
  for (const auto& d : objects)
    EXPECT_TRUE(*hashFile(d.path, "sha1", d.sha1)) << d.path;
  for (const auto& r : world->log())
    EXPECT_EQ(r["headers"]["user-agent"], "FerrowyndLauncher/2.0.0");
  // A second run finds everything in place and asks for nothing.
  world->control("DELETE", "/_world/log");
  // With the log cleared, fetching objects already in place must send no request.
  ASSERT_TRUE(in.fetchAll({}, "Downloading assets", objects));
  EXPECT_TRUE(world->log().empty());
}

TEST_F(WorldFixture, FaultsAreRetriedOrRefused) {
  auto man = world->manifest();
  const auto& objs = man["services"]["mojangResources"]["files"];
  ASSERT_GE(objs.size(), 3u);
  // A download for the i-th object the world serves, stored as o<i> in the test folder.
  auto obj = [&](size_t i) {
    const auto& f = objs[i];
    return download{{f["url"]}, dir / ("o" + std::to_string(i)), f["sha1"], "", f["size"]};
  };
  // A body cut short once, then corrupted once: both retried, the third attempt installs the file.
  world->rules(R"([{"path":")" + objs[0]["serverPath"].get<std::string>() + R"(","truncate":5,"times":1},
                  {"path":")" +
               objs[0]["serverPath"].get<std::string>() + R"(","corrupt":true,"times":1}])");
  ASSERT_TRUE(in.fetch({}, obj(0)));
  // Three requests: the truncated one, the corrupted one and the good one, since each rule applies
  // once.
  EXPECT_EQ(requests(objs[0]["serverPath"]), 3);

  // Always corrupt: three attempts, then the mismatch.
  world->rules(R"([{"path":")" + objs[1]["serverPath"].get<std::string>() + R"(","corrupt":true}])");
  auto bad = in.fetch({}, obj(1));
  ASSERT_FALSE(bad);
  // The error names the file, and the failed target must not exist afterwards.
  EXPECT_EQ(bad.error().text, "download o1: checksum mismatch for o1");
  EXPECT_FALSE(std::filesystem::exists(dir / "o1"));

  // A redirect within the world is followed; one to a plain address elsewhere is refused.
  world->rules(R"([{"path":"/mojang-resources/moved","redirect":")" + objs[2]["url"].get<std::string>() +
               R"(","status":301},
                  {"path":"/mojang-resources/away","redirect":"http://resources.example/x","status":302}])");
  auto away = obj(2);
  away.urls = {endpoints["mojangResources"] + "/away"};
  // The redirect leads to a plain http address, refused by scheme; the refusal appears inside the
  // fetch error.
  auto refused = in.fetch({}, away);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("http://resources.example/x: only https:// downloads are allowed"),
            std::string::npos)
      << refused.error().text;
  EXPECT_FALSE(std::filesystem::exists(dir / "o2"));
  // The next address is tried after the refused one.
  auto moved = obj(2);
  // The refused address comes first, then one that redirects within the world, so the fetch
  // succeeds on the second address.
  moved.urls = {endpoints["mojangResources"] + "/away", endpoints["mojangResources"] + "/moved"};
  ASSERT_TRUE(in.fetch({}, moved));
}

TEST_F(WorldFixture, LoaderLibrariesWithAndWithoutSidecarsAndTheRuntimeRedirect) {
  auto man = world->manifest();
  int withSidecar = 0, without = 0;
  std::vector<download> libs;
  for (const auto& f : man["services"]["forgeMaven"]["files"]) {
    std::string p = f["path"];
    if (!p.ends_with(".jar")) continue;
    // No hash and no size given; the path's leading slash is dropped so the file lands under
    // libraries.
    libs.push_back({{f["url"]}, dir / "libraries" / p.substr(1), "", "", 0, true, true});
  }
  ASSERT_TRUE(in.fetchAll({}, "Downloading Forge", libs));
  for (const auto& r : world->log()) {
    std::string p = r["path"];
    // .sha1 requests are counted by outcome; both kinds must occur, so libraries with and without
    // a published digest are fetched.
    if (p.ends_with(".sha1")) (r["status"] == 200 ? withSidecar : without)++;
  }
  EXPECT_GT(withSidecar, 0);
  EXPECT_GT(without, 0);

  // The runtime API answers with a redirect to the archive, which is checked against the listing's digest.
  json::Json listing;
  ASSERT_TRUE(
      in.getJSON({},
                 endpoints["adoptium"] +
                     "/v3/assets/latest/8/hotspot?architecture=x64&image_type=jre&os=linux&vendor=eclipse",
                 listing));
  ASSERT_TRUE(listing.is_array() && !listing.empty());
  const auto& pkg = listing[0]["binary"]["package"];
  // Only the listing's SHA-256 and size are given; the archive itself arrives through the binary
  // address's redirect.
  download java{
      {endpoints["adoptium"] + "/v3/binary/latest/8/ga/linux/x64/jre/hotspot/normal/eclipse?project=jdk"},
      dir / "runtime.tar.gz",
      "",
      pkg["checksum"],
      pkg["size"]};
  ASSERT_TRUE(in.fetch({}, java));
  // The stored file's SHA-256 must equal the listing's checksum.
  EXPECT_EQ(*sha256File(java.path), pkg["checksum"]);
}

} // namespace
} // namespace fy
