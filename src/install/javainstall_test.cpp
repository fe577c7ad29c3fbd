// Installing the private runtime: the archive chosen from the runtime API's listing, its unpacking, and the
// swap that never leaves the player without a runtime.
#include "install/java.h"
#include "install/world_testing.h"

#include "startup/endpoints.h"
#include "util/crypto.h"
#include "util/files.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <thread>

namespace fy {
namespace {

namespace fs = std::filesystem;

// The binary path of the stock download address. The first test shows InstallJava never fetches it
// and asks the listing under /v3/assets instead. Listing::resolve reuses it, so resolveJava goes
// to the listing rather than demanding a checksum the way it does for a custom address.
const char* kAdoptiumPath = "/v3/binary/latest/8/ga/linux/x64/jre/hotspot/normal/eclipse?project=jdk";

// Every file below `dir` with its bytes, to show a runtime was left exactly as it was.
std::map<std::string, std::string> snapshotTree(const fs::path& dir) {
  // Keyed by path relative to `dir`, so the snapshots of two runs compare equal only when both
  // hold the same names with the same bytes.
  std::map<std::string, std::string> out;
  // The iterator constructor throws when `dir` is missing, so every caller relies on runtime/java8
  // existing after the step it checks. Folders are stored as "<dir>", so an added or removed empty
  // folder also changes the snapshot.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? *readFile(e.path()) : "<dir>";
  return out;
}

// Each test gets a fresh game folder holding an earlier runtime, a Config aimed at the world's
// endpoints, and the list of progress stages seen.
struct JavaWorld : testing::WorldSuite {
  testing::TempDir dir;
  Config cfg;
  // Stage names in the order they first appeared, with each run of repeats collapsed into one
  // entry.
  std::vector<std::string> stages;

  void SetUp() override {
    WorldSuite::SetUp();
    if (HasFatalFailure()) return;
    // Replaces the global endpoint table; TearDown puts the defaults back so later suites do not
    // reach this world.
    setEndpoints(endpoints);
    // A stock-shaped address with no checksum, which resolveJava answers from the listing.
    cfg.javaDownloadUrl = endpoints["adoptium"] + kAdoptiumPath;
    // An earlier runtime that must survive every failure untouched.
    fs::create_directories(dir / "runtime/java8/bin");
    ASSERT_TRUE(writeFile(dir / "runtime/java8/bin/java", "#!/bin/sh\necho old\n", 0755));
    // A release file with known bytes; the install test checks they changed, which shows the
    // runtime was replaced rather than merged into.
    ASSERT_TRUE(writeFile(dir / "runtime/java8/release", "JAVA_VERSION=\"1.8.0_1\"\n"));
  }
  Installer installer() {
    // A fresh installer on each call, so every one carries a progress hook bound to this fixture's
    // `stages`.
    Installer in = NewInstaller(dir.path(), cfg);
    in.progress = [this](const std::string& stage, int64_t done, int64_t total) {
      // Progress is reported many times per stage; only a change of stage is recorded, so a clean
      // install reads {"Downloading Java 8", "Unpacking Java 8"}.
      if (stages.empty() || stages.back() != stage) stages.push_back(stage);
      // The total is checked only once bytes have arrived.
      if (stage == "Downloading Java 8" && done > 0) {
        EXPECT_EQ(total, 47185920);
      }
    };
    return in;
  }
  void TearDown() override { setEndpoints(defaultEndpoints()); }
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    // Anything in runtime/ besides java8, such as a java8.new or java8.old left by a swap, shows
    // up here. Like the snapshot, this throws when runtime/ is missing.
    for (const auto& e : fs::directory_iterator(dir / "runtime"))
      if (e.path().filename() != "java8") out.push_back(e.path().filename().string());
    return out;
  }
  // Counts the requests the world logged; used to show that a step made no request at all.
  int requests() { return static_cast<int>(world->log().size()); }
};

TEST_F(JavaWorld, InstallsTheListedArchiveInPlaceOfTheOldRuntime) {
  auto in = installer();
  auto info = InstallJava(in, {});
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ(info->Major, 8);
  EXPECT_EQ(info->Path, (dir / "runtime/java8/bin/java").string());
  json::Json listed, manifest = world->manifest();
  // Finds the manifest entry for this platform; if more than one matched, the last one would win.
  for (const auto& j : manifest["java"])
    if (j["os"] == "linux" && j["arch"] == "x64") listed = j;
  ASSERT_TRUE(listed.is_object());
  EXPECT_EQ(info->Version, listed["version"].get<std::string>());
  EXPECT_EQ(stages, (std::vector<std::string>{"Downloading Java 8", "Unpacking Java 8"}));

  // The top folder is gone, the launcher is executable, the old runtime's files went with it.
  struct stat st {};
  ASSERT_EQ(::stat((dir / "runtime/java8/bin/java").c_str(), &st), 0);
  // Only the permission bits are compared, so file type bits do not matter.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(fs::exists(dir / "runtime/java8/lib/rt.jar"));
  EXPECT_NE(*readFile(dir / "runtime/java8/release"), "JAVA_VERSION=\"1.8.0_1\"\n");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // The listing was asked for this machine's runtime; the configured address itself was never fetched.
  bool asked = false;
  json::Json log = world->log();
  // Walks every logged request to show both that the listing was queried for linux and jre, and
  // that the stock binary address never was.
  for (const auto& r : log) {
    std::string p = r["path"];
    if (p.starts_with("/adoptium/v3/assets/latest/8/hotspot?")) {
      asked = true;
      EXPECT_NE(p.find("os=linux"), std::string::npos) << p;
      EXPECT_NE(p.find("image_type=jre"), std::string::npos) << p;
    }
    EXPECT_FALSE(p.starts_with("/adoptium/v3/binary/")) << p;
  }
  EXPECT_TRUE(asked);
}

TEST_F(JavaWorld, AFailedDownloadLeavesTheOldRuntimeExactly) {
  auto before = snapshotTree(dir / "runtime/java8");
  struct Case {
    std::string name, rule;
  } cases[] = {
      {"wrong checksum", R"([{"path": "/adoptium/files/*", "corrupt": true}])"},
      {"cut off", R"([{"path": "/adoptium/files/*", "truncate": 1000}])"},
      {"listing unreachable", R"([{"path": "/adoptium/v3/assets/*", "status": 503}])"},
  };
  // Each case sets a different world rule: a corrupted body, a truncated body, or a listing that
  // answers 503.
  for (const auto& c : cases) {
    world->rules(c.rule);
    auto in = installer();
    auto r = InstallJava(in, {});
    ASSERT_FALSE(r) << c.name;
    // Only the unreachable listing has its text checked; that case fails before any download
    // starts.
    if (c.name == "listing unreachable") {
      EXPECT_TRUE(r.error().text.starts_with("could not look up the Java 8 checksum: ")) << r.error().text;
    }
    EXPECT_EQ(snapshotTree(dir / "runtime/java8"), before) << c.name;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.name;
  }
  // Downloaded and verified, but not a runtime this system can unpack (the zip built for another system).
  world->control("DELETE", "/_world/rules");
  json::Json manifest = world->manifest();
  // Points the install at the zip built for Windows, with its real checksum. The download
  // therefore verifies, and the failure can only come from unpacking it as a .tar.gz.
  for (const auto& j : manifest["java"])
    if (j["os"] == "windows") {
      cfg.javaDownloadUrl = j["url"];
      cfg.javaSha256 = j["sha256"];
    }
  auto in = installer();
  auto r = InstallJava(in, {});
  ASSERT_FALSE(r);
  // The last stage shows the failure came after the download passed, while unpacking.
  EXPECT_EQ(stages.back(), "Unpacking Java 8") << r.error().text;
  EXPECT_EQ(snapshotTree(dir / "runtime/java8"), before);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(JavaWorld, AnOfflineInstallStillGivesBackARuntimeLeftAside) {
  auto before = snapshotTree(dir / "runtime/java8");
  // Renaming java8 to java8.old by hand gives the state a swap leaves when it stops between its
  // two renames.
  fs::rename(dir / "runtime/java8", dir / "runtime/java8.old"); // a swap cut short
  // With the listing unreachable the install fails early; java8 still comes back, so recovering a
  // runtime left aside does not depend on the download getting anywhere.
  world->rules(R"([{"path": "/adoptium/v3/assets/*", "status": 503}])");
  auto r = InstallJava(installer(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(snapshotTree(dir / "runtime/java8"), before);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(JavaWorld, ACancelWhileUnpackingLeavesNothingBehind) {
  auto before = snapshotTree(dir / "runtime/java8");
  std::stop_source stop;
  auto in = installer();
  auto report = in.progress;
  // Wraps the fixture's hook so stages are still recorded, and asks for a stop at the first
  // unpacking report. Cancellation then lands inside extraction rather than during the download.
  in.progress = [&](const std::string& stage, int64_t done, int64_t total) {
    report(stage, done, total);
    if (stage == "Unpacking Java 8") stop.request_stop();
  };
  auto r = InstallJava(in, stop.get_token());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Canceled)) << r.error().text;
  EXPECT_EQ(stages.back(), "Unpacking Java 8");
  EXPECT_EQ(snapshotTree(dir / "runtime/java8"), before);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(JavaWorld, ACancelledInstallLeavesNothingBehind) {
  auto before = snapshotTree(dir / "runtime/java8");
  // At 500 bytes a second, the download is still running when the stop comes 300 ms in.
  world->rules(R"([{"path": "/adoptium/files/*", "slowBytesPerSec": 500}])");
  std::stop_source stop;
  // The lambda ignores the jthread's own stop token, so the join at the end of the scope waits out
  // the sleep.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  auto in = installer();
  auto r = InstallJava(in, stop.get_token());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Canceled)) << r.error().text;
  EXPECT_EQ(snapshotTree(dir / "runtime/java8"), before);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(JavaWorld, ACustomAddressNeedsAChecksumBeforeAnyRequest) {
  cfg.javaDownloadUrl = world->base() + "/adoptium/files/custom-runtime.tar.gz";
  auto in = installer();
  auto r = InstallJava(in, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "a custom javaDownloadUrl needs javaSha256 in ferrowynd-config.json");
  // The missing checksum is caught from the config alone, before anything touches the network.
  EXPECT_EQ(requests(), 0);

  // With a checksum the address is taken as it is, without the listing.
  cfg.javaSha256 = std::string(64, 'a');
  auto d = resolveJava(installer(), {});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->urls, std::vector<std::string>{cfg.javaDownloadUrl});
  EXPECT_EQ(d->sha256, cfg.javaSha256);
  cfg.javaSha256.clear();
  // With unverified downloads allowed, the custom address goes through with no checksum, no
  // sidecar and no verification of any kind.
  cfg.allowUnverifiedDownloads = true;
  d = resolveJava(installer(), {});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->urls, std::vector<std::string>{cfg.javaDownloadUrl});
  EXPECT_TRUE(d->sha256.empty() && d->sha1.empty() && !d->sidecar && !d->soft && !d->verify);
  EXPECT_EQ(requests(), 0);
}

// A runtime API of our own, for listings the test world does not give.
struct Listing : ::testing::Test {
  // A local server that answers the listing path with whatever `body` holds at the time of the
  // request.
  httplib::Server srv;
  std::thread thread;
  std::string base, body = "[]";
  testing::TempDir dir;

  void SetUp() override {
    // Port 0 style binding: the server picks a free port and returns it, so parallel test runs do
    // not collide.
    base = "http://127.0.0.1:" + std::to_string(srv.bind_to_any_port("127.0.0.1"));
    srv.Get("/v3/assets/latest/8/hotspot", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
    thread = std::thread([this] { srv.listen_after_bind(); });
    // Waits until the server is listening, so the first resolve cannot race the server's start.
    while (!srv.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto ep = defaultEndpoints();
    // Only the runtime API endpoint is redirected; all others keep their defaults.
    ep.urls["adoptium"] = base;
    setEndpoints(ep);
  }
  void TearDown() override {
    // Stopping first makes listen_after_bind return, so the join can finish.
    srv.stop();
    thread.join();
    setEndpoints(defaultEndpoints());
  }
  // A fresh config with the stock path and no checksum, so every call goes through the listing.
  Result<download> resolve() {
    Config cfg;
    cfg.javaDownloadUrl = base + kAdoptiumPath;
    return resolveJava(NewInstaller(dir.path(), cfg), {});
  }
};

// One listing element in the shape resolveJava reads: binary.package with name, checksum, link and
// size. Nothing is escaped, so no argument may contain a quote.
std::string entry(const std::string& name, const std::string& checksum, const std::string& link,
                  int64_t size) {
  return R"({"binary":{"package":{"name":")" + name + R"(","checksum":")" + checksum + R"(","link":")" +
         link + R"(","size":)" + std::to_string(size) + "}}}";
}

// Walk of the body below: the zip is skipped by its name, the 63-character checksum is too short,
// the empty link and the non-object binary are passed over. The upper-case .TAR.GZ is taken, so
// the suffix match ignores case. Since the first match wins, later.tar.gz is never reached, and
// its size 4 is copied.
TEST_F(Listing, TakesTheFirstTarGzWithAFullChecksumAndALink) {
  std::string sum(64, 'c');
  body = "[" + entry("OpenJDK8U-jre_x64_windows.zip", sum, "https://a.example/w.zip", 1) + "," +
         entry("OpenJDK8U-jre_x64_linux.tar.gz", std::string(63, 'c'), "https://a.example/short", 2) + "," +
         entry("OpenJDK8U-jre_x64_linux.tar.gz", sum, "", 3) + "," + R"({"binary":"odd"},)" +
         entry("OpenJDK8U-jre_x64_linux.TAR.GZ", sum, "https://a.example/right.tar.gz", 4) + "," +
         entry("later.tar.gz", sum, "https://a.example/later.tar.gz", 5) + "]";
  auto d = resolve();
  ASSERT_TRUE(d) << d.error().text;
  EXPECT_EQ(d->urls, std::vector<std::string>{"https://a.example/right.tar.gz"});
  EXPECT_EQ(d->sha256, sum);
  EXPECT_EQ(d->size, 4);

  // Three bodies with no usable entry: an empty array, a lone object instead of an array, and a
  // listing holding only a zip.
  for (std::string none :
       {std::string("[]"), std::string(R"({"binary":{}})"),
        "[" + entry("OpenJDK8U-jre_x64_windows.zip", sum, "https://a.example/w.zip", 1) + "]"}) {
    body = none;
    d = resolve();
    ASSERT_FALSE(d) << none;
    EXPECT_EQ(d.error().text, "Adoptium listed no Java 8 archive with a checksum");
  }
  // A body that does not parse fails with the same prefix as an unreachable listing.
  body = "not json";
  d = resolve();
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().text.starts_with("could not look up the Java 8 checksum: ")) << d.error().text;
}

// A .tar.gz written entry by entry: regular files, folders and symbolic links.
struct TarEntry {
  std::string name;
  std::string data;
  mode_t mode = 0644;
  char kind = 'f'; // 'f' file, 'd' folder, 'l' symbolic link to `data`
};
void writeTarGz(const fs::path& path, const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& t : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, t.name.c_str());
    // The mode is written as given, setuid bits included, so the extractor's handling of special
    // bits gets tested.
    archive_entry_set_perm(e, t.mode);
    if (t.kind == 'd') {
      archive_entry_set_filetype(e, AE_IFDIR);
    } else if (t.kind == 'l') {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, t.data.c_str());
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      // Only regular files get a size; the header must carry it before their bytes are written.
      archive_entry_set_size(e, static_cast<la_int64_t>(t.data.size()));
    }
    archive_write_header(a, e);
    // A link's target travels in its header, and folders carry no bytes.
    if (t.kind == 'f') archive_write_data(a, t.data.data(), t.data.size());
    archive_entry_free(e);
  }
  // Closing writes out the end of the gzip stream; without it the archive would be cut short.
  archive_write_close(a);
  archive_write_free(a);
}

TEST(ExtractTarGz, UnpacksBelowTheTopFolderUnderTheArchiveGuards) {
  testing::TempDir dir;
  auto tgz = dir / "rt.tar.gz";
  writeTarGz(tgz, {{"jdk8u1-jre/", "", 0755, 'd'},
                   {"jdk8u1-jre/bin/java", "#!/bin/sh\n", 04777},
                   {"jdk8u1-jre/lib/rt.jar", "jar", 0666},
                   {"jdk8u1-jre/lib/escape", "/etc/passwd", 0777, 'l'},
                   {"jdk8u1-jre/legal/", "", 0700, 'd'}});
  auto out = dir / "out";
  ASSERT_TRUE(extractTarGz({}, tgz, out));
  EXPECT_EQ(*readFile(out / "bin/java"), "#!/bin/sh\n");
  struct stat st {};
  ASSERT_EQ(::stat((out / "bin/java").c_str(), &st), 0);
  // 04777 comes out as 0755 and 0666 as 0644, so special bits and write access for group and
  // others are not kept, while the execute bits are.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((out / "lib/rt.jar").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(fs::is_directory(out / "legal"));
  // symlink_status is used so that even a dangling link would count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "lib/escape")));
  EXPECT_FALSE(fs::exists(out / "jdk8u1-jre"));

  // The names are judged after "top/" is stripped, which is why the errors show "../../evil" and
  // "/etc/evil".
  struct Bad {
    std::vector<TarEntry> entries;
    std::string error;
  } bad[] = {
      {{{"top/../../evil", "x"}}, "unsafe path in archive: ../../evil"},
      {{{"top/bin/java", "x"}, {"top//etc/evil", "x"}}, "unsafe path in archive: /etc/evil"},
      // A link is never unpacked, but an unsafe name is refused before the kind of entry is looked at.
      {{{"top/bin/java", "x"}, {"top/../../link", "/etc/passwd", 0777, 'l'}},
       "unsafe path in archive: ../../link"},
  };
  for (const auto& b : bad) {
    writeTarGz(tgz, b.entries);
    auto r = extractTarGz({}, tgz, dir / "bad");
    ASSERT_FALSE(r) << b.error;
    EXPECT_EQ(r.error().text, b.error);
    // Whatever the refusal, nothing may have been written above the output folder.
    EXPECT_FALSE(fs::exists(dir / "evil"));
  }
  ASSERT_TRUE(writeFile(tgz, "not an archive at all"));
  EXPECT_FALSE(extractTarGz({}, tgz, dir / "bad"));
}

TEST(SwapRuntime, ThePlayerKeepsARuntimeWhicheverStepFails) {
  // Runtimes named by what their java says; "" is no runtime at all.
  struct Case {
    std::string name, current, old; // before the swap ("new" is always unpacked)
    std::string failFrom;           // the rename that fails: from "current", "fresh" or "old", or none
    std::string want, wantOld;      // the runtimes as java8 and as java8.old afterwards
  } cases[] = {
      {"nothing fails", "old", "", "", "new", ""},
      {"stepping aside fails", "old", "", "current", "old", ""},
      {"taking the name fails", "old", "", "fresh", "old", ""},
      {"first runtime, taking the name fails", "", "", "fresh", "", ""},
      {"a swap cut short before, then taking the name fails", "", "old", "fresh", "old", ""},
      {"a swap cut short before, then nothing fails", "", "old", "", "new", ""},
      {"a swap cut short before, and moving it back fails", "", "old", "old", "", "old"},
      {"a leftover beside a runtime", "old", "older", "", "new", ""},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // All three paths share one temporary folder, so a real rename between them works.
    fs::path fresh = dir / "java8.new", current = dir / "java8", old = dir / "java8.old";
    // Writes a marker naming the runtime into bin/java; an empty name leaves that path absent.
    auto put = [](const fs::path& at, const std::string& who) {
      if (who.empty()) return;
      fs::create_directories(at / "bin");
      ASSERT_TRUE(writeFile(at / "bin/java", who));
    };
    put(fresh, "new");
    put(current, c.current);
    put(old, c.old);
    // Fails with EXDEV only when the source text matches the chosen path exactly, so it relies on
    // swapRuntime passing the paths it was given. Every other call is a real rename.
    auto move = [&](const char* from, const char* to) {
      if ((c.failFrom == "current" && from == current.string()) ||
          (c.failFrom == "fresh" && from == fresh.string()) ||
          (c.failFrom == "old" && from == old.string())) {
        errno = EXDEV;
        return -1;
      }
      return ::rename(from, to);
    };
    auto r = swapRuntime(fresh, current, old, move);
    EXPECT_EQ(static_cast<bool>(r), c.failFrom.empty()) << c.name;
    EXPECT_EQ(readFile(current / "bin/java").value_or(""), c.want) << c.name;
    EXPECT_EQ(readFile(old / "bin/java").value_or(""), c.wantOld) << c.name;
    // In every case, failed or not, the unpacked `fresh` must be gone.
    EXPECT_FALSE(fs::exists(fresh)) << c.name;
  }
}

// Uses its own server instead of the world, with an archive that unpacks and verifies but holds a
// Java 11.
TEST(InstallJava, ARuntimeThatIsNotJava8NeverTakesTheOldOnesPlace) {
  testing::TempDir dir;
  fs::create_directories(dir / "runtime/java8/bin");
  ASSERT_TRUE(writeFile(dir / "runtime/java8/bin/java", "#!/bin/sh\necho old\n", 0755));
  auto before = snapshotTree(dir / "runtime/java8");
  auto tgz = dir / "rt.tar.gz";
  writeTarGz(tgz, {{"jdk-11.0.2-jre/bin/java",
                    "#!/bin/sh\necho 'openjdk version \"11.0.2\" 2019-01-15' >&2\n", 0755}});
  std::string bytes = *readFile(tgz);
  httplib::Server srv;
  srv.Get("/rt.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(bytes, "application/gzip");
  });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { srv.listen_after_bind(); });
  while (!srv.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Config cfg;
  cfg.javaDownloadUrl = "http://127.0.0.1:" + std::to_string(port) + "/rt.tar.gz";
  // The checksum of the exact bytes served, so verification passes and only the version check can
  // fail.
  cfg.javaSha256 = sha256Hex(bytes);
  auto r = InstallJava(NewInstaller(dir.path(), cfg), {});
  // The server is stopped and joined before any ASSERT. A failed assert returns early, and a
  // std::thread still joinable at destruction ends the process.
  srv.stop();
  thread.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "downloaded Java 11, expected 8");
  EXPECT_EQ(snapshotTree(dir / "runtime/java8"), before);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "runtime"))
    left.push_back(e.path().filename().string());
  // Only java8 is left: the unpacked Java 11 was removed, and no java8.old was left behind.
  EXPECT_EQ(left, std::vector<std::string>{"java8"});
}

} // namespace
} // namespace fy
