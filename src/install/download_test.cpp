/*
 * Tests the installer's download layer against a local HTTP server. It covers single-file fetches
 * with digest checks, mirror fallback and retries, sidecar checksums, size caps, cancellation,
 * batched fetchAll, presence checks, the path helpers and the size-limited and JSON getters. Files
 * runs an httplib server on a loopback port in a background thread and records every requested
 * path, so tests can count requests. World wraps a temporary directory and an Installer whose log
 * and progress callbacks record into vectors. Each test registers routes on a Files, calls
 * start(), then builds a World and drives the installer.
 */
#include "install/download.h"

#include "util/crypto.h"
#include "util/files.h"
#include "util/testing.h"

#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <thread>
#include <zip.h>

namespace fy {
namespace {

// A small jar: a real zip with one entry.
std::string makeJar(const std::string& content) {
  // The archive is written inside a TempDir that is deleted when this function returns, so only
  // the bytes read back at the end survive.
  testing::TempDir dir;
  auto path = dir / "x.jar";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  // The final 0 tells libzip not to free the buffer; content stays alive until zip_close, which is
  // when libzip actually reads it.
  zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
  zip_file_add(za, "a/B.class", src, ZIP_FL_ENC_UTF_8);
  zip_close(za);
  return *readFile(path);
}

// A loopback HTTP server for one test, with a request log. Because it is declared before the World
// in each test, it outlives the installer that talks to it.
struct Files {
  httplib::Server srv;
  std::thread thread;
  std::string base;
  std::mutex mu;
  std::vector<std::string> hits;

  Files() { base = "http://127.0.0.1:" + std::to_string(srv.bind_to_any_port("127.0.0.1")); }
  void serve(const std::string& path, std::function<void(const httplib::Request&, httplib::Response&)> fn) {
    // Every route is wrapped so the request path is logged before the handler runs; the lock is
    // needed because httplib calls handlers on its worker threads while tests read hits through
    // count().
    srv.Get(path, [this, path, fn](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu);
        hits.push_back(req.path);
      }
      fn(req, res);
    });
  }
  void serveBytes(const std::string& path, std::string bytes, int status = 200) {
    // The body and status are captured by value, so every request to the path gets the same
    // answer; a non-200 status still sends the body, as with the 404 and 500 routes.
    serve(path, [bytes, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(bytes, "application/octet-stream");
    });
  }
  void start() {
    // listen_after_bind blocks, so it runs on its own thread; polling is_running keeps the first
    // request from racing server start-up.
    thread = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Counts exact path matches, so for a regex route it is the concrete requested path, such as
  // "/slow/3", that is counted.
  int count(const std::string& path) {
    std::lock_guard lock(mu);
    return static_cast<int>(std::count(hits.begin(), hits.end(), path));
  }
  ~Files() {
    // stop() makes listen_after_bind return, without which the join below would block forever.
    srv.stop();
    if (thread.joinable()) thread.join();
  }
};

// An installer rooted in a fresh temporary directory with a default Config, whose log lines and
// progress reports are kept for assertions.
struct World {
  testing::TempDir dir;
  // Members are initialised in declaration order, so dir already exists when its path is handed to
  // the installer.
  Installer in = NewInstaller(dir.path(), Config{});
  std::vector<std::string> logs;
  std::vector<std::tuple<std::string, int64_t, int64_t>> reports;
  std::mutex mu;
  World() {
    // Both callbacks take mu, so the recorded vectors stay consistent if the installer calls them
    // from more than one thread.
    in.log = [this](const std::string& l) {
      std::lock_guard lock(mu);
      logs.push_back(l);
    };
    in.progress = [this](const std::string& s, int64_t d, int64_t t) {
      std::lock_guard lock(mu);
      reports.emplace_back(s, d, t);
    };
  }
  std::filesystem::path at(const std::string& rel) const { return dir / rel; }
  // Walks the whole tree; tests use it to check that a failed or cancelled fetch leaves no ".part"
  // temporary behind.
  bool noPartFiles() const {
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      if (e.path().extension() == ".part") return false;
    return true;
  }
};

TEST(Fetch, VerifiesTheDigestAndNeverKeepsABadFile) {
  Files f;
  std::string jar = makeJar("class");
  f.serveBytes("/good.jar", jar);
  f.start();
  World w;
  // SHA-256 preferred over SHA-1; upper case with a newline still matches.
  std::string upper = sha256Hex(jar);
  for (auto& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  download d{{f.base + "/good.jar"}, w.at("libs/good.jar"), "wrong-sha1", upper + "\n"};
  int64_t counted = 0;
  // The callback receives byte counts as they arrive; their sum must equal the body size.
  ASSERT_TRUE(w.in.fetch({}, d, [&](int64_t n) { counted += n; }));
  EXPECT_EQ(*readFile(d.path), jar);
  EXPECT_EQ(counted, static_cast<int64_t>(jar.size()));

  // Forty zeros is a well-formed SHA-1 that cannot match, so the body is downloaded and then
  // rejected.
  download bad{{f.base + "/good.jar"}, w.at("libs/bad.jar"), std::string(40, '0')};
  auto r = w.in.fetch({}, bad);
  ASSERT_FALSE(r);
  // Errors are prefixed with "download " and the target's file name, then the cause.
  EXPECT_EQ(r.error().text, "download bad.jar: checksum mismatch for bad.jar");
  EXPECT_FALSE(std::filesystem::exists(bad.path));
  EXPECT_TRUE(w.noPartFiles());

  // An existing good file is replaced only by a verified one.
  ASSERT_TRUE(writeFile(bad.path, "old good content"));
  EXPECT_FALSE(w.in.fetch({}, bad));
  EXPECT_EQ(*readFile(bad.path), "old good content");
}

TEST(Fetch, MissingAddressMovesOnAtOnceServerErrorsAreRetried) {
  Files f;
  std::string jar = makeJar("x");
  f.serveBytes("/gone.jar", "no", 404);
  f.serveBytes("/broken.jar", "oops", 500);
  f.serveBytes("/mirror.jar", jar);
  f.start();
  World w;
  download d{{f.base + "/gone.jar", f.base + "/mirror.jar"}, w.at("a.jar"), sha1Hex(jar)};
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(w.in.fetch({}, d));
  // 600 ms is far below the retry waits seen with the 500 route below, so a 404 moves to the next
  // address without any back-off.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(600));
  EXPECT_EQ(f.count("/gone.jar"), 1);

  download e{{f.base + "/broken.jar", f.base + "/mirror.jar"}, w.at("b.jar"), sha1Hex(jar)};
  t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(w.in.fetch({}, e));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(f.count("/broken.jar"), 3);
  // The bound is 50 ms under the 4.2 s that the three waits add up to, leaving slack for timer
  // granularity.
  EXPECT_GE(took, std::chrono::milliseconds(4150)); // 0.7 + 1.4 + 2.1 s of waiting

  download only{{f.base + "/gone.jar"}, w.at("c.jar"), sha1Hex(jar)};
  auto r = w.in.fetch({}, only);
  ASSERT_FALSE(r);
  // With no address left, the 404 itself is reported, with its status in the text.
  EXPECT_EQ(r.error().text, "download c.jar: HTTP 404");
  EXPECT_TRUE(w.noPartFiles());
}

TEST(Fetch, SidecarsAndUnverifiedFiles) {
  Files f;
  std::string jar = makeJar("lib");
  f.serveBytes("/lib.jar", jar);
  // A sidecar in the usual "digest, two spaces, file name" form, served at the jar's URL plus
  // ".sha1".
  f.serveBytes("/lib.jar.sha1", sha1Hex(jar) + "  lib.jar\n");
  f.serveBytes("/liar.jar", jar);
  // Forty 'a's are well-formed hex but do not match the body, so the fetch must fail.
  f.serveBytes("/liar.jar.sha1", std::string(40, 'a') + "\n");
  f.serveBytes("/short.jar", jar);
  // Dropping the first character leaves 39 digits.
  f.serveBytes("/short.jar.sha1", sha1Hex(jar).substr(1));
  // An HTML body with no sidecar route, so nothing can verify it.
  f.serveBytes("/page.jar", "<html><body>Not found</body></html>");
  f.start();
  World w;
  EXPECT_TRUE(w.in.fetch({}, download{{f.base + "/lib.jar"}, w.at("lib.jar"), "", "", 0, true, true}));
  auto liar = w.in.fetch({}, download{{f.base + "/liar.jar"}, w.at("liar.jar"), "", "", 0, true, true});
  ASSERT_FALSE(liar); // a sidecar, once found, is enforced
  EXPECT_EQ(liar.error().text, "download liar.jar: checksum mismatch for liar.jar");
  // A malformed sidecar (39 digits) is ignored: a soft file is installed unverified.
  EXPECT_TRUE(w.in.fetch({}, download{{f.base + "/short.jar"}, w.at("short.jar"), "", "", 0, true, true}));

  // No digest, no sidecar, not soft: refused before any request.
  auto refused = w.in.fetch({}, download{{f.base + "/lib.jar"}, w.at("strict.jar")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "download strict.jar: no checksum available, refusing to install an unverified file");
  // The single request to /lib.jar is the one made on the first line of this test, so the strict
  // fetch made none.
  EXPECT_EQ(f.count("/lib.jar"), 1);

  // An unverified jar that is really an error page.
  auto page = w.in.fetch({}, download{{f.base + "/page.jar"}, w.at("page.jar"), "", "", 0, false, true});
  ASSERT_FALSE(page);
  // rfind with position 0 is a starts-with check; the detail after the colon is not fixed, so only
  // the prefix is compared.
  EXPECT_EQ(page.error().text.rfind("download page.jar: page.jar is not a valid jar: ", 0), 0u)
      << page.error().text;
  EXPECT_FALSE(std::filesystem::exists(w.at("page.jar")));
  EXPECT_TRUE(w.noPartFiles());

  // The configuration switch lets a digest-less file through, like soft does.
  w.in.cfg.allowUnverifiedDownloads = true;
  EXPECT_TRUE(w.in.fetch({}, download{{f.base + "/lib.jar"}, w.at("strict.jar")}));
}

TEST(Fetch, SizeCapsAndAddressRule) {
  Files f;
  f.serveBytes("/ten", "0123456789");
  f.start();
  World w;
  std::string sha = sha1Hex("0123456789");
  // The body is 10 bytes: an expected size of 9 fails as too large, 11 as truncated, and only 10
  // passes, each time on the same target.
  auto big = w.in.fetch({}, download{{f.base + "/ten"}, w.at("ten"), sha, "", 9});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text, "download ten: ten is larger than expected");
  auto small = w.in.fetch({}, download{{f.base + "/ten"}, w.at("ten"), sha, "", 11});
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().text, "download ten: ten is truncated");
  EXPECT_TRUE(w.noPartFiles());
  EXPECT_TRUE(w.in.fetch({}, download{{f.base + "/ten"}, w.at("ten"), sha, "", 10}));

  auto plain = w.in.fetch({}, download{{"http://example.com/ten"}, w.at("x"), sha});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text, "download x: http://example.com/ten: only https:// downloads are allowed");
}

TEST(Fetch, CancellationStopsMidDownloadAndLeavesNothing) {
  Files f;
  std::atomic<bool> quit{false};
  f.srv.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    // 1 MiB sent as 1 KiB chunks every 10 ms would take about 10 s (1024 × 10 ms), so finishing
    // under 3 s proves the stop cut the transfer short.
    res.set_content_provider(1 << 20, "application/octet-stream",
                             [&](size_t off, size_t, httplib::DataSink& sink) {
                               // Lets the provider end once the test is done, so the server's stop
                               // in ~Files is not held up by a transfer still in progress.
                               if (quit) return false;
                               std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               std::string chunk(1024, 'z');
                               sink.write(chunk.data(), chunk.size());
                               (void)off;
                               return true;
                             });
  });
  f.start();
  World w;
  std::stop_source stop;
  // A jthread joins on destruction, so the canceller is always finished before the stop_source it
  // uses goes away.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    stop.request_stop();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto r = w.in.fetch(stop.get_token(),
                      download{{f.base + "/slow"}, w.at("slow.bin"), std::string(40, 'a'), "", 1 << 20});
  quit = true;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Canceled));
  EXPECT_EQ(r.error().text, "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_FALSE(std::filesystem::exists(w.at("slow.bin")));
  EXPECT_TRUE(w.noPartFiles());
}

// A batch of 20 objects plus duplicate and conflicting entries checks deduplication, skipping
// present files, progress reports and re-fetching a wrong-sized file.
TEST(FetchAll, SkipsPresentFilesReportsAndDeduplicates) {
  Files f;
  std::vector<std::string> bodies;
  for (int i = 0; i < 20; ++i) {
    bodies.push_back("object-" + std::to_string(i));
    f.serveBytes("/o/" + std::to_string(i), bodies.back());
  }
  f.start();
  World w;
  std::vector<download> list;
  for (int i = 0; i < 20; ++i)
    list.push_back({{f.base + "/o/" + std::to_string(i)},
                    w.at("objects/" + std::to_string(i)),
                    sha1Hex(bodies[i]),
                    "",
                    static_cast<int64_t>(bodies[i].size())});
  // The same target twice, once without a digest: the verified entry is kept.
  list.push_back({{f.base + "/o/3"}, w.at("objects/3"), "", "", 0, false, true});
  list.push_back(
      {{f.base + "/o/3"}, w.at("objects/./3"), "", "", 0, false, true}); // the same file, spelt otherwise
  // Listed the other way round: a digest-less entry first, pointing at the wrong body, then the verified one.
  // The verified one must win, or the wrong bytes would be installed unchecked.
  list.insert(list.begin(), download{{f.base + "/o/7"}, w.at("objects/extra"), "", "", 0, false, true});
  list.push_back({{f.base + "/o/8"},
                  w.at("objects/extra"),
                  sha1Hex(bodies[8]),
                  "",
                  static_cast<int64_t>(bodies[8].size())});
  ASSERT_TRUE(w.in.fetchAll({}, "Downloading assets", list));
  EXPECT_EQ(readFile(w.at("objects/extra")).value_or(""), bodies[8]);
  // /o/8 is requested twice, once for objects/8 and once for the verified extra entry; /o/7 only
  // once, so the digest-less extra entry was never fetched.
  EXPECT_EQ(f.count("/o/8"), 2);
  EXPECT_EQ(f.count("/o/7"), 1);
  // The extra file is the 21st, so the counts below include it.
  list.erase(list.begin());
  list.pop_back();
  std::error_code ec;
  std::filesystem::remove(w.at("objects/extra"), ec);
  // 21 distinct targets are counted: 20 objects plus the deduplicated extra.
  EXPECT_EQ(w.logs, std::vector<std::string>{"Downloading assets: 21 files"});
  EXPECT_EQ(f.count("/o/3"), 1);
  // 22 reports are one opening (0, 21) report plus one per file, which is why the highest done
  // count is 21.
  ASSERT_EQ(w.reports.size(), 22u);
  EXPECT_EQ(w.reports.front(), std::make_tuple(std::string("Downloading assets"), int64_t(0), int64_t(21)));
  int64_t maxDone = 0;
  for (auto& [s, d, t] : w.reports)
    maxDone = std::max(maxDone, d);
  EXPECT_EQ(maxDone, 21);

  // Everything present: no request, no log line, no progress.
  w.logs.clear();
  w.reports.clear();
  // Everything listed is now on disk with the right size and digest, so nothing is requested and
  // nothing is logged or reported.
  ASSERT_TRUE(w.in.fetchAll({}, "Downloading assets", list));
  EXPECT_TRUE(w.logs.empty());
  EXPECT_TRUE(w.reports.empty());
  EXPECT_EQ(f.count("/o/0"), 1);

  // A file whose size is wrong is fetched again.
  ASSERT_TRUE(writeFile(w.at("objects/5"), "x"));
  ASSERT_TRUE(w.in.fetchAll({}, "Downloading assets", list));
  EXPECT_EQ(f.count("/o/5"), 2);
}

TEST(FetchAll, FirstErrorStopsTheRest) {
  Files f;
  f.serveBytes("/missing", "", 404);
  std::atomic<int> served{0};
  // A regex route: every one of the 200 slow paths is answered by this handler, which takes 100 ms
  // each.
  f.srv.Get(R"(/slow/(\d+))", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    res.set_content("slow", "text/plain");
  });
  f.start();
  World w;
  // The 404 entry is first; its digest is never reached.
  std::vector<download> list{{{f.base + "/missing"}, w.at("m"), sha1Hex("x")}};
  for (int i = 0; i < 200; ++i)
    list.push_back(
        {{f.base + "/slow/" + std::to_string(i)}, w.at("s/" + std::to_string(i)), sha1Hex("slow")});
  auto r = w.in.fetchAll({}, "Mods", list);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "download m: HTTP 404");
  // With 200 slow entries queued, fewer than 40 served shows that work stops being handed out
  // after the first failure.
  EXPECT_LT(served.load(), 40); // the rest were never handed out
}

TEST(Present, SizeAndVerifiedDigest) {
  World w;
  ASSERT_TRUE(writeFile(w.at("f"), "abc"));
  // Without a size or verify, any regular file at the path counts as present; a size is compared
  // only when nonzero.
  EXPECT_TRUE((download{{}, w.at("f")}).present());
  EXPECT_TRUE((download{{}, w.at("f"), "", "", 3}).present());
  EXPECT_FALSE((download{{}, w.at("f"), "", "", 4}).present());
  EXPECT_TRUE((download{{}, w.at("f"), "bad"}).present()); // digest ignored without verify
  download v{{}, w.at("f"), "bad"};
  v.verify = true;
  // With verify set, the digest must match the file's contents.
  EXPECT_FALSE(v.present());
  v.sha1 = sha1Hex("abc");
  EXPECT_TRUE(v.present());
  // The loader's list of accepted builds: any of them, as a download of it is accepted.
  download any{{}, w.at("f")};
  any.verify = true;
  // With sha1Any, a match with any one listed digest is enough.
  any.sha1Any = {sha1Hex("other"), sha1Hex("abc")};
  EXPECT_TRUE(any.present());
  any.sha1Any = {sha1Hex("other")};
  EXPECT_FALSE(any.present());
  EXPECT_FALSE((download{{}, w.at("missing")}).present());
  std::filesystem::create_directories(w.at("dir"));
  // A directory at the path is not a present file.
  EXPECT_FALSE((download{{}, w.at("dir")}).present());

  // Many at once (on every core), each read as on its own.
  std::vector<download> list;
  std::vector<bool> want;
  std::filesystem::create_directories(w.at("many"));
  for (int i = 0; i < 64; ++i) {
    std::string name = "many/" + std::to_string(i);
    ASSERT_TRUE(writeFile(w.at(name), name));
    // Every third file, i = 0, 3, …, 63, gets a wrong digest, so 22 of the 64 entries are expected
    // false.
    download d{{}, w.at(name), i % 3 == 0 ? sha1Hex("no") : sha1Hex(name)};
    d.verify = true;
    list.push_back(d);
    want.push_back(i % 3 != 0);
  }
  EXPECT_EQ(presentFiles({}, list), want);
  std::stop_source stopped;
  stopped.request_stop();
  // With the stop already requested, every entry reports false and nothing is read.
  EXPECT_EQ(presentFiles(stopped.get_token(), list), std::vector<bool>(list.size(), false));
}

TEST(Helpers, SidecarsMavenPathsAndKeys) {
  struct Sidecar {
    std::string text;
    std::optional<std::string> want;
  };
  std::string hex(40, 'A');
  // The second argument to parseSidecar is the digest length. Upper-case hex comes back
  // lower-cased, and a trailing file name and surrounding whitespace are tolerated. Too short, too
  // long, a non-hex digit or empty input each give the "malformed checksum file" error.
  const Sidecar sidecars[] = {{hex, std::string(40, 'a')},
                              {hex + "  forge.jar\n", std::string(40, 'a')},
                              {"\n " + hex + "\n", std::string(40, 'a')},
                              {hex.substr(1), std::nullopt},
                              {hex + "0", std::nullopt},
                              {std::string(39, 'a') + "g", std::nullopt},
                              {"", std::nullopt}};
  for (const auto& s : sidecars) {
    auto r = parseSidecar(s.text, 40);
    if (s.want) {
      EXPECT_EQ(r.value_or("?"), *s.want) << s.text;
    } else {
      ASSERT_FALSE(r) << s.text;
      EXPECT_EQ(r.error().text, "malformed checksum file");
    }
  }
  // mavenPath turns group dots into folders, then adds artifact and version, and names the file
  // artifact-version[-classifier].jar. The classifier comes from the second argument or a fourth
  // coordinate; fewer than three coordinates give "".
  EXPECT_EQ(mavenPath("net.minecraftforge:forge:1.8.9-11.15.1.2318-1.8.9"),
            "net/minecraftforge/forge/1.8.9-11.15.1.2318-1.8.9/forge-1.8.9-11.15.1.2318-1.8.9.jar");
  EXPECT_EQ(mavenPath("org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209", "natives-linux"),
            "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/"
            "lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar");
  EXPECT_EQ(mavenPath("a.b:c:1:universal"), "a/b/c/1/c-1-universal.jar");
  EXPECT_EQ(mavenPath("a.b:c"), "");
  // libKey keeps group and artifact and drops the version; a string without a colon comes back
  // unchanged.
  EXPECT_EQ(libKey("net.sf.jopt-simple:jopt-simple:4.6"), "net.sf.jopt-simple:jopt-simple");
  EXPECT_EQ(libKey("plain"), "plain");
}

struct VersionDoc {
  std::string id, type;
};
// The field visitor used for JSON decoding: only id and type are bound, so other keys such as
// "extra" in the served text are ignored.
template <class V> void fyFields(V& v, VersionDoc& d) {
  v("id", d.id);
  v("type", d.type);
}

TEST(Getters, LimitsAndJson) {
  Files f;
  const std::string text = R"({"id":"1.8.9","type":"release", "extra": 1})";
  f.serveBytes("/doc.json", text);
  // id is a number where a string is expected, which makes decoding fail while the HTTP request
  // succeeds.
  f.serveBytes("/bad.json", R"({"id":7})");
  f.serveBytes("/big", std::string(5000, 'b'));
  f.serveBytes("/err", "x", 500);
  f.start();
  World w;
  VersionDoc doc;
  auto raw = w.in.getJSON({}, f.base + "/doc.json", doc);
  ASSERT_TRUE(raw) << raw.error().text;
  EXPECT_EQ(raw->raw, text); // the exact bytes, for callers that store them
  EXPECT_FALSE(raw->decodeError);
  EXPECT_EQ(doc.id, "1.8.9");
  // A body that does not decode still comes back whole, with the decoding error beside it.
  auto bad = w.in.getJSON({}, f.base + "/bad.json", doc);
  ASSERT_TRUE(bad) << bad.error().text;
  EXPECT_EQ(bad->raw, R"({"id":7})");
  ASSERT_TRUE(bad->decodeError);
  EXPECT_FALSE(bad->decodeError->text.empty());
  auto failed = w.in.getJSON({}, f.base + "/err", doc);
  ASSERT_FALSE(failed);
  // A failed getJSON prefixes the URL to the status text.
  EXPECT_EQ(failed.error().text, f.base + "/err: HTTP 500");

  auto small = w.in.getSmall({}, f.base + "/big");
  ASSERT_TRUE(small);
  // getSmall cuts the 5000-byte body to 4096 bytes instead of failing.
  EXPECT_EQ(small->size(), 4096u);
  // getLimited fails when the body exceeds the limit; 5000 passes for a 5000-byte body, so the
  // limit is inclusive.
  auto limited = w.in.getLimited({}, f.base + "/big", 4999);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().text, f.base + "/big: response too large");
  EXPECT_TRUE(w.in.getLimited({}, f.base + "/big", 5000));
  auto status = w.in.getLimited({}, f.base + "/err", 10);
  ASSERT_FALSE(status);
  // Unlike getJSON, getLimited's status error has no URL prefix and carries the numeric code.
  EXPECT_EQ(status.error().text, "HTTP 500");
  EXPECT_EQ(status.error().code, 500);
}

// A redirect that names no target is an answer with that status, never an empty success: not for the
// getters, and not as a zero-byte file for an unverified download.
TEST(Getters, RedirectWithoutLocationIsAnError) {
  Files f;
  for (int code : {301, 302, 303, 307, 308})
    f.serveBytes("/moved-" + std::to_string(code), "", code);
  f.start();
  World w;
  for (int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    std::string url = f.base + "/moved-" + std::to_string(code);
    auto limited = w.in.getLimited({}, url, 100);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().text, "HTTP " + std::to_string(code));
    EXPECT_EQ(limited.error().code, code);
    json::Json doc;
    auto j = w.in.getJSON({}, url, doc);
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error().text, url + ": HTTP " + std::to_string(code));
    auto file = w.at("moved-" + std::to_string(code) + ".txt");
    // An unverified download that would otherwise pass with no digest, so only the redirect status
    // can make it fail and leave no file.
    auto fetched = w.in.fetch({}, download{{url}, file, "", "", 0, false, true});
    ASSERT_FALSE(fetched);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  EXPECT_TRUE(w.noPartFiles());
}

} // namespace
} // namespace fy
