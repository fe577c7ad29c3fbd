/*
 * Exercises WebApp through its public surface: the task runner, the state snapshot, the action
 * dispatcher, the Java and client installs, and the play flow. Core builds one app over a
 * temporary home, with APPDATA pointed at it so the game root is home/.ferrowynd. It adds a
 * FakePlatform that records what it is asked to open or recycle, and an event subscription. Tests
 * send actions as JSON text through act, then read settingsCopy, statusCopy, Snapshot and the
 * drained events. The heavier suites run against a WorldProcess or WorldSuite that serves
 * downloads, DNS, the Hub and the game itself.
 */
#include "install/launch.h"
#include "service/webapp.h"

#include "content/modjars_testing.h"
#include "install/client.h"
#include "install/world_testing.h"
#include "servers/ping.h"
#include "startup/endpoints.h"
#include "util/crypto.h"
#include "util/files.h"
#include "util/testing.h"

#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <set>
#include <thread>

namespace fy {
namespace {

// Records each open and recycle as a text line under its own mutex, since actions may reach it
// from task or background threads; tests lock mu before reading calls.
struct FakePlatform : Platform {
  std::mutex mu;
  std::vector<std::string> calls;
  // The machine memory TotalMemoryMB reports; with 8192 here, the snapshots below expect a RAM
  // ceiling of 7168.
  int64_t memory = 8192;
  Result<> OpenPath(const std::string& p) override { return record("path " + p); }
  Result<> OpenURL(const std::string& u) override { return record("url " + u); }
  // Really removes the file, with errors swallowed by the error_code, so a listing after a delete
  // no longer sees it; then records the call like the others.
  Result<> Recycle(const std::string& p) override {
    std::error_code ec;
    std::filesystem::remove(p, ec);
    return record("recycle " + p);
  }
  int64_t TotalMemoryMB() override { return memory; }
  // Always answers success, so every Platform call it backs succeeds.
  Result<> record(std::string c) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(c));
    return {};
  }
};

// Keeps every title and text in order with no lock; only the test thread calls notify in the test
// that installs it.
struct FakeNotifier : Notifier {
  std::vector<std::pair<std::string, std::string>> seen;
  void Notify(const std::string& t, const std::string& x) override { seen.emplace_back(t, x); }
};

// A core with its own game root, and the events it publishes.
struct Core {
  // Member order matters: the temporary home and the APPDATA override are built before the app and
  // destroyed after it, so the app never reads the real environment.
  testing::TempDir home;
  testing::ScopedEnv appdata{"APPDATA", home.path().string()};
  FakePlatform os;
  Config cfg;
  std::unique_ptr<WebApp> app;
  EventHub::Subscription sub;

  // setConfigCheck is a free function, so the check it installs outlives this Core until something
  // sets it again. `prepare` runs on the game root before the WebApp exists, so the settings or
  // mods it seeds are what the constructor loads.
  explicit Core(Config c = {}, std::function<void(const std::filesystem::path&)> prepare = nullptr,
                ConfigCheck check = {})
      : cfg(std::move(c)) {
    setConfigCheck(std::move(check));
    if (prepare) prepare(home / ".ferrowynd");
    app = std::make_unique<WebApp>(os, cfg);
    // Subscribed only after construction, so drains see events from later calls only.
    sub = app->events().Subscribe();
  }
  std::filesystem::path root() const { return home / ".ferrowynd"; }
  // Start with a Java search that has nowhere to look, and wait until its answer has been pushed, so what
  // a test counts afterwards is its own.
  void start() {
    // Empty JavaRoots: the search has nowhere to look, so it finishes quickly with nothing found.
    app->SetJavaSearch({});
    app->Start();
    // Polls javaChecked for up to 400 × 5 ms = 2 s, then drains for 150 ms so the search's own
    // push and toast are gone before the test counts anything.
    for (int i = 0; i < 400 && !app->Snapshot(false)["game"]["javaChecked"].get<bool>(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    drain(std::chrono::milliseconds(150));
  }
  // Events published so far (waits a little for stragglers).
  std::vector<sseEvent> drain(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    std::vector<sseEvent> out;
    // The queue hands out events until `until`; with the default zero wait only events already
    // queued are taken.
    auto until = std::chrono::steady_clock::now() + wait;
    while (auto e = sub.queue->wait(until, nullptr))
      out.push_back(*e);
    return out;
  }
  // decodeOver fills actionReq through fyFields; a request that fails to decode is flagged by the
  // EXPECT but still dispatched with whatever fields were read.
  Result<ActionReply> act(const std::string& json) {
    actionReq r;
    EXPECT_TRUE(json::decodeOver(json, r)) << json;
    return app->Action(r);
  }
  // Success maps to "(ok)", so one EXPECT_EQ can check both accepted and refused actions.
  std::string error(const std::string& json) {
    auto r = act(json);
    return r ? std::string("(ok)") : r.error().text;
  }
};

// A state event carries the whole snapshot as JSON text in its data.
json::OJson parsedState(const sseEvent& e) {
  return json::OJson::parse(e.data);
}

// Trace: the first task blocks until released or stopped, so a second runTask is refused with
// kBusyError; Cancel stops it, the task answers a Canceled error, and the status becomes
// "Cancelled." with no toast; a plain failure then becomes an err status and an err toast.
TEST(TaskRunner, OneTaskAtATimeWithCancelAndFailure) {
  Core c;
  std::atomic<bool> release{false};
  // runTask returns once the task is started, with the busy label already set, which the two
  // checks below rely on.
  ASSERT_TRUE(c.app->runTask("Installing", [&](std::stop_token st) -> Result<> {
    while (!release && !st.stop_requested())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (st.stop_requested()) return fail(Error{"context canceled", ErrorKind::Canceled});
    return {};
  }));
  EXPECT_EQ(c.app->BusyLabel(), "Installing");
  // The status line shows the task label followed by an ellipsis character.
  EXPECT_EQ(c.app->statusCopy().text, "Installing\u2026");
  auto second = c.app->runTask("Preparing", [](std::stop_token) -> Result<> { return {}; });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "the launcher is busy \u2014 wait for the current task to finish");

  c.app->Cancel();
  // Waits up to 200 × 5 ms = 1 s for the worker to finish and clear the busy label.
  for (int i = 0; i < 200 && !c.app->BusyLabel().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(c.app->BusyLabel(), "");
  EXPECT_EQ(c.app->statusCopy().text, "Cancelled.");
  for (const auto& e : c.drain())
    EXPECT_NE(e.name, "toast"); // a cancel is no error

  ASSERT_TRUE(c.app->runTask("Installing", [](std::stop_token) -> Result<> { return fail("disk full"); }));
  for (int i = 0; i < 200 && !c.app->BusyLabel().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(c.app->statusCopy().kind, "err");
  EXPECT_EQ(c.app->statusCopy().text, "disk full");
  bool toasted = false;
  for (const auto& e : c.drain())
    if (e.name == "toast") toasted = e.data == R"({"kind":"err","text":"disk full"})";
  EXPECT_TRUE(toasted);
}

// Tasks that end at once, started from two threads: a worker that could end before its thread was stored
// let the other caller's thread be joined under the main lock, which that thread needed to end.
TEST(TaskRunner, TasksThatEndAtOnceNeverDeadlock) {
  // finishesWithin turns a deadlock into a failure after 60 s rather than a hung suite; three
  // threads each try 5000 instant tasks, most of them refused as busy.
  EXPECT_TRUE(testing::finishesWithin(
      [] {
        Core c;
        std::atomic<bool> done{false};
        auto hammer = [&] {
          for (int i = 0; i < 5000; ++i)
            (void)c.app->runTask("Quick", [](std::stop_token) -> Result<> { return {}; });
        };
        // Readers of the main lock widen the window between a worker's start and its storing.
        auto reader = [&] {
          // Spins on BusyLabel, which takes the main lock, to keep that lock contended while tasks
          // start and end.
          while (!done)
            (void)c.app->BusyLabel();
        };
        std::thread r(reader), a(hammer), b(hammer), d(hammer);
        a.join();
        b.join();
        d.join();
        done = true;
        r.join();
      },
      std::chrono::seconds(60)));
}

// Quit ends the running task and every background job before it returns, since the caller destroys the
// window and the shell next; a task asked for afterwards is refused.
TEST(TaskRunner, QuitJoinsTheTaskAndRefusesNewOnes) {
  Core c;
  std::atomic<bool> ended{false};
  // The task keeps working 150 ms past its stop and then calls onProgress, so Quit has to wait for
  // its thread rather than return at the stop request.
  ASSERT_TRUE(c.app->runTask("Installing", [&](std::stop_token st) -> Result<> {
    while (!st.stop_requested())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Still touching the core after the stop, as a task that reports its end would.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    c.app->onProgress("Cleaning up", 1, 1);
    ended = true;
    return fail(Error{"context canceled", ErrorKind::Canceled});
  }));
  // Start comes after the task is already running; Quit must still join both that task and the
  // background jobs Start began.
  c.app->SetJavaSearch({});
  c.app->Start();
  c.app->Quit();
  // `ended` being true proves Quit returned only after the task's last step.
  EXPECT_TRUE(ended);
  EXPECT_TRUE(c.app->Done());
  // After Quit the runner refuses new work, and the busy label of the ended task is cleared.
  EXPECT_FALSE(c.app->runTask("Preparing", [](std::stop_token) -> Result<> { return {}; }));
  EXPECT_EQ(c.app->BusyLabel(), "");
  c.app->Quit(); // a second call does nothing
}

// 31 reports 10 ms apart, about 300 ms in all; the first (0) and last (30) always go out, and
// between them at most one per 80 ms, so 3 to 7 progress events are expected.
TEST(TaskRunner, ProgressIsThrottledButFirstAndLastAlwaysGo) {
  Core c;
  std::atomic<bool> done{false};
  ASSERT_TRUE(c.app->runTask("Installing", [&](std::stop_token) -> Result<> {
    for (int i = 0; i <= 30; ++i) {
      c.app->onProgress("Downloading libraries", i, 30);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done = true;
    return {};
  }));
  while (!done)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<int> seen;
  for (const auto& e : c.drain(std::chrono::milliseconds(50)))
    if (e.name == "progress") seen.push_back(json::OJson::parse(e.data)["done"].get<int>());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 30);
  EXPECT_LE(seen.size(), 7u); // 300 ms of reports at most one per 80 ms, plus first and last
  EXPECT_GE(seen.size(), 3u);
  EXPECT_EQ(c.app->BusyLabel(), "");
}

TEST(TaskRunner, ShortStagesAndByteCounts) {
  Core c;
  std::atomic<bool> go{false};
  ASSERT_TRUE(c.app->runTask("Preparing", [&](std::stop_token) -> Result<> {
    while (!go)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return {};
  }));
  // onProgress renames the busy label from the stage: each pair is the stage reported and the
  // label expected afterwards, so a Java download reads "Installing Java" and "Fetching Forge"
  // reads "Installing".
  const std::pair<const char*, const char*> stages[] = {{"Downloading Java 8", "Installing Java"},
                                                        {"Checking files", "Checking files"},
                                                        {"Fetching Forge", "Installing"},
                                                        {"Launching", "Launching"}};
  for (auto [stage, label] : stages) {
    c.app->onProgress(stage, 0, 10);
    EXPECT_EQ(c.app->BusyLabel(), label);
  }
  go = true;
  // Reads the progress events the four onProgress calls above published.
  auto events = c.drain(std::chrono::milliseconds(30));
  ASSERT_FALSE(events.empty());
  bool javaBytes = false;
  for (const auto& e : events)
    if (e.name == "progress" && e.data.find("Downloading Java") != std::string::npos)
      javaBytes = e.data.find("\"bytes\":true") != std::string::npos;
  EXPECT_TRUE(javaBytes);
}

// Compares the key order of a fresh snapshot, which OJson keeps as inserted, and the shapes the
// page gets before anything is installed, pinged or configured.
TEST(Snapshot, KeysInOrderAndEmptyShapes) {
  Core c;
  auto v = c.app->Snapshot(true);
  std::vector<std::string> keys;
  for (auto& [k, val] : v.items())
    keys.push_back(k);
  const std::vector<std::string> want = {
      "app",      "hero",    "server",  "account",       "game",        "settings", "status",   "crash",
      "progress", "mods",    "modules", "clientOptions", "servers",     "friends",  "news",     "patches",
      "store",    "discord", "support", "staff",         "screenshots", "log",      "wardrobe", "sync",
      "discover", "social",  "ads",     "popular",       "site",        "owner"};
  EXPECT_EQ(keys, want);
  // No crash recorded yet, so the crash entry is null rather than an empty object.
  EXPECT_TRUE(v["crash"].is_null());
  // Only the loader's row, which is there before anything is installed.
  ASSERT_EQ(v["mods"].size(), 1u);
  EXPECT_EQ(v["mods"][0]["id"], "forge");
  EXPECT_EQ(v["mods"][0]["enabled"], false);
  EXPECT_TRUE(v["clientOptions"].is_object());
  EXPECT_TRUE(v["log"]["lines"].is_array());
  // Snapshot(false) leaves the log lines out entirely rather than sending an empty array.
  EXPECT_FALSE(c.app->Snapshot(false)["log"].contains("lines"));
  EXPECT_EQ(v["app"]["forge"], "11.15.1.2318");
  EXPECT_EQ(v["app"]["platform"], "linux");
  EXPECT_EQ(v["status"], (json::OJson{{"kind", "info"}, {"text", "Ready."}}));
  EXPECT_EQ(v["servers"][0]["id"], "featured");
  // The ceiling derived from the FakePlatform's 8192 MB.
  EXPECT_EQ(v["settings"]["ramMaxMB"], 7168);
  EXPECT_EQ(v["settings"]["closeAction"], "ask");
  EXPECT_EQ(v["support"]["mode"], "none");
}

// The snapshot goes to the page, so it must show the tagline and server label while carrying none
// of the five configured secrets.
TEST(Snapshot, TaglineLabelsAndNoSecrets) {
  Config cfg;
  cfg.tagline = "The best server.";
  cfg.serverHost = "mc.example";
  cfg.serverPort = 25565;
  cfg.hub = {"https://hub.example", "pin-secret"};
  cfg.curseforgeApiKey = "cf-secret";
  cfg.store.tebexToken = "tebex-secret";
  cfg.supportWebhook = "https://discord.com/api/webhooks/1/hook-secret";
  // The saved settings ask for 12 GB, more than the 7168 MB ceiling this machine allows.
  Core c(cfg, [](const std::filesystem::path& root) {
    Settings s;
    s.username = "Alex_1";
    s.hubSession = "fyseal:session-secret";
    s.maxRamMB = 12 * 1024;
    ASSERT_TRUE(SaveSettings(root, s));
  });
  auto v = c.app->Snapshot(true);
  // The trailing period is dropped; a tagline that is only "." falls back to "Minecraft 1.8.9",
  // checked below.
  EXPECT_EQ(v["app"]["tagline"], "The best server");
  EXPECT_EQ(v["server"]["label"], "mc.example");
  EXPECT_EQ(v["support"]["mode"], "hub");
  EXPECT_EQ(v["settings"]["ramMB"], 7168); // lowered to this machine's ceiling at start
  EXPECT_EQ(v["account"]["profiles"][0]["uuid"], "184b0eab-7db7-3d2b-8237-8bb1120076ff") << v["account"];
  // The whole snapshot as compact text, searched for each secret anywhere in it.
  std::string all = json::writeCompact(v);
  for (const char* secret : {"pin-secret", "cf-secret", "tebex-secret", "hook-secret", "session-secret"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;

  Config empty;
  empty.tagline = ".";
  Core d(empty);
  EXPECT_EQ(d.app->Snapshot(false)["app"]["tagline"], "Minecraft 1.8.9");
}

// A pending ConfigCheck (a path, a 64-character hash, no changes and an empty last field) adds
// configPrompt to the snapshot; configKeep removes it.
TEST(Snapshot, ConfigPromptOnlyWhilePending) {
  Core c;
  EXPECT_FALSE(c.app->Snapshot(false).contains("configPrompt"));
  Core d({}, nullptr, {"/x/ferrowynd-config.json", std::string(64, 'a'), {}, ""}); // pending at construction
  auto v = d.app->Snapshot(false);
  ASSERT_TRUE(v.contains("configPrompt"));
  EXPECT_TRUE(v["configPrompt"]["changes"].is_array());
  ASSERT_TRUE(d.act(R"({"type":"configKeep"})"));
  EXPECT_FALSE(d.app->Snapshot(false).contains("configPrompt"));
  // Resets the process-wide check so later tests build cores with nothing pending.
  setConfigCheck({});
}

// configAllow writes config-approval.json holding the SHA-256 of the file text it was shown and
// toasts that a restart is needed; the second core's check holds the hash of text that no longer
// matches the file.
TEST(ConfigApproval, AllowWritesTheApprovalOnce) {
  testing::TempDir dir;
  auto file = dir / "ferrowynd-config.json";
  std::string text = R"({"serverHost":"new.example"})";
  ASSERT_TRUE(writeFile(file, text));
  Core c({}, nullptr, {file.string(), sha256Hex(text), {"Server address: new.example:25854"}, ""});
  ASSERT_TRUE(c.act(R"({"type":"configAllow"})"));
  auto approval = readFile(c.root() / "config-approval.json");
  ASSERT_TRUE(approval);
  EXPECT_NE(approval->find(sha256Hex(text)), std::string::npos);
  bool toast = false;
  for (const auto& e : c.drain())
    toast |= e.name == "toast" &&
             e.data.find("Allowed. Close and reopen the launcher to use the new server settings.") !=
                 std::string::npos;
  EXPECT_TRUE(toast);
  EXPECT_FALSE(c.app->Snapshot(false).contains("configPrompt"));

  ASSERT_TRUE(writeFile(file, R"({"serverHost":"other.example"})"));
  Core d({}, nullptr, {file.string(), sha256Hex(text), {}, ""});
  // The file on disk no longer matches the hash the prompt showed, so the approval is refused.
  EXPECT_EQ(d.error(R"({"type":"configAllow"})"),
            "ferrowynd-config.json changed since you were asked \u2014 reopen the launcher to review it");
  EXPECT_FALSE(d.app->Snapshot(false).contains("configPrompt")); // hidden until the next start
}

// Ten changed() calls in a row must give exactly one state event within 250 ms: pushes are
// coalesced.
TEST(Snapshot, ChangesCoalesceIntoOnePush) {
  Core c;
  c.start();
  for (int i = 0; i < 10; ++i)
    c.app->changed();
  auto events = c.drain(std::chrono::milliseconds(250));
  int states = 0;
  for (const auto& e : events)
    states += e.name == "state";
  EXPECT_EQ(states, 1);
  c.app->Quit();
}

// Each case runs on a fresh Core; an empty error means the patch is accepted and its check runs,
// otherwise only the error's prefix is compared, so "bad settings: " matches whatever the decoder
// adds.
TEST(Settings, PatchRules) {
  struct Case {
    const char* patch;
    const char* error; // "" when accepted
    std::function<void(const Settings&)> check;
  };
  // Cases: 3000 MB is stored as 2560, 100 as 1024, and a huge value as the 7168 ceiling; a width
  // alone leaves 1280 while a width with a height is taken; "ask", "auto", "ferrowynd" and
  // "normal" are stored as "" and cpuCores 256 as 0; -1 and 257 cores, unknown scenes, setups,
  // priorities, a -javaagent argument, a non-java path, and shader names outside the folder are
  // refused.
  const Case cases[] = {
      {R"({"ramMB":3000})", "", [](const Settings& s) { EXPECT_EQ(s.maxRamMB, 2560); }},
      {R"({"ramMB":100})", "", [](const Settings& s) { EXPECT_EQ(s.maxRamMB, 1024); }},
      {R"({"ramMB":999999})", "", [](const Settings& s) { EXPECT_EQ(s.maxRamMB, 7168); }},
      {R"({"width":1920})", "", [](const Settings& s) { EXPECT_EQ(s.width, 1280); }},
      {R"({"width":1920,"height":1080})", "", [](const Settings& s) { EXPECT_EQ(s.height, 1080); }},
      {R"({"width":100,"height":100})", "pick a window size between 640\u00d7480 and 7680\u00d74320",
       nullptr},
      {R"({"closeAction":"ask"})", "", [](const Settings& s) { EXPECT_EQ(s.closeAction, ""); }},
      {R"({"closeAction":"quit"})", "", [](const Settings& s) { EXPECT_EQ(s.closeAction, "quit"); }},
      {R"({"closeAction":"explode"})", "pick what closing the launcher window should do", nullptr},
      {R"({"scene":"lantern","sceneQuality":"ultra"})", "",
       [](const Settings& s) { EXPECT_EQ(s.scene + s.sceneQuality, "lanternultra"); }},
      {R"({"scene":"auto"})", "", [](const Settings& s) { EXPECT_EQ(s.scene, ""); }},
      {R"({"scene":"beach"})", "unknown background", nullptr},
      {R"({"sceneQuality":"max"})", "unknown quality", nullptr},
      {R"({"intro":false,"sounds":false})", "",
       [](const Settings& s) { EXPECT_TRUE(s.introOff && s.soundsOff); }},
      {R"({"setup":"ferrowynd"})", "", [](const Settings& s) { EXPECT_EQ(s.setup, ""); }},
      {R"({"setup":"modded"})", "unknown setup", nullptr},
      {R"({"priority":"normal"})", "", [](const Settings& s) { EXPECT_EQ(s.priority, ""); }},
      {R"({"priority":"realtime"})", "unknown priority", nullptr},
      {R"({"cpuCores":-1})", "pick a number of cores", nullptr},
      {R"({"cpuCores":257})", "pick a number of cores", nullptr},
      {R"({"cpuCores":256})", "", [](const Settings& s) { EXPECT_EQ(s.cpuCores, 0); }},
      {R"({"jvmArgs":"  -Xmx2G  "})", "", [](const Settings& s) { EXPECT_EQ(s.jvmArgs, "-Xmx2G"); }},
      {R"({"jvmArgs":"-javaagent:x.jar"})",
       "Java argument \"-javaagent:x.jar\" isn't allowed. Use memory (-Xmx\u2026), -XX: tuning flags or "
       "-Dname=value",
       nullptr},
      {R"({"javaPath":"/opt/jre/bin/java"})", "",
       [](const Settings& s) { EXPECT_EQ(s.javaPath, "/opt/jre/bin/java"); }},
      {R"({"javaPath":"/bin/sh"})", "the Java path must point to java or javaw", nullptr},
      {R"({"shaderPack":"Nope.zip"})", "that isn't a shader pack in the shaderpacks folder", nullptr},
      {R"({"shaderPack":"../launcher.json"})", "that isn't a shader pack in the shaderpacks folder", nullptr},
      {R"({"shaderPack":" Sildurs.zip "})", "",
       [](const Settings& s) { EXPECT_EQ(s.shaderPack, "Sildurs.zip"); }},
      {R"({"fullscreen":true,"lite":true,"importPacks":false,"classicUI":false})", "",
       [](const Settings& s) {
         // importPacks is stored under importResourcePacks; every flag in this patch is taken
         // together.
         EXPECT_TRUE(s.fullscreen && s.lite && !s.classicUI && !s.importResourcePacks);
       }},
      // No classic interface in this build: the switch cannot be turned on.
      {R"({"classicUI":true})", "the classic interface isn't available in this version yet", nullptr},
      {R"({"ramMB":"lots"})", "bad settings: ", nullptr},
  };
  for (const auto& t : cases) {
    Core c;
    // One real pack, Sildurs.zip, in shaderpacks, so the shaderPack cases can tell a known pack
    // from a missing one or a path that escapes the folder.
    std::filesystem::create_directories(c.root() / "shaderpacks");
    ASSERT_TRUE(writeFile(c.root() / "shaderpacks" / "Sildurs.zip", "zip"));
    std::string req = std::string(R"({"type":"setSettings","patch":)") + t.patch + "}";
    auto r = c.act(req);
    if (*t.error) {
      ASSERT_FALSE(r) << t.patch;
      // Only a prefix of the error is compared, so messages with variable detail still match.
      EXPECT_EQ(r.error().text.substr(0, std::string(t.error).size()), t.error) << t.patch;
      continue;
    }
    ASSERT_TRUE(r) << t.patch << ": " << r.error().text;
    t.check(c.app->settingsCopy());
    // What the action stored is what the file holds.
    EXPECT_EQ(loadSettingsChecked(c.root()).settings, c.app->settingsCopy()) << t.patch;
  }
}

// A patch applied field by field: ramMB is taken into memory before width and height fail, but
// nothing is saved.
TEST(Settings, RejectedFieldLeavesEarlierOnesInMemoryOnly) {
  Core c;
  auto r = c.act(R"({"type":"setSettings","patch":{"ramMB":4096,"width":100,"height":100}})");
  ASSERT_FALSE(r);
  EXPECT_EQ(c.app->settingsCopy().maxRamMB, 4096);
  // 3072 is what a fresh settings file holds here, so the rejected patch left the file untouched.
  EXPECT_EQ(loadSettingsChecked(c.root()).settings.maxRamMB, 3072); // not saved yet
  EXPECT_EQ(c.error(R"({"type":"setSettings"})"), "bad settings: the patch is missing");
}

TEST(Profiles, AddRemoveSelect) {
  Core c;
  // "Al" is two characters, one below the minimum the message names.
  EXPECT_EQ(c.error(R"({"type":"profile.add","name":"Al"})"),
            "use 3\u201316 letters, numbers or underscores");
  // Stored trimmed as "alex"; adding "Alex" next is refused, so the duplicate check ignores case.
  ASSERT_TRUE(c.act(R"({"type":"profile.add","name":" alex "})"));
  EXPECT_EQ(c.error(R"({"type":"profile.add","name":"Alex"})"), "you already have that profile");
  ASSERT_TRUE(c.act(R"({"type":"profile.add","name":"Steve"})"));
  // Adding a profile makes it the selected one.
  EXPECT_EQ(c.app->settingsCopy().username, "Steve");
  // Selecting does not ignore case: "STEVE" is unknown although "Steve" exists.
  EXPECT_EQ(c.error(R"({"type":"profile.select","name":"STEVE"})"), "unknown profile");
  ASSERT_TRUE(c.act(R"({"type":"profile.select","name":"alex"})"));
  ASSERT_TRUE(c.act(R"({"type":"profile.add","name":"Notch"})"));
  // Removing the selected profile leaves alex, the profile selected before it, as the username.
  ASSERT_TRUE(c.act(R"({"type":"profile.remove","name":"Notch"})")); // the selected one
  EXPECT_EQ(c.app->settingsCopy().username, "alex");
  EXPECT_EQ(c.error(R"({"type":"profile.remove","name":"nobody"})"), "unknown profile");
  // alex and Steve plus 22 more make 24, the cap: the 25th add is refused and the snapshot lists
  // 24.
  for (int i = 0; i < 22; ++i)
    ASSERT_TRUE(c.act(R"({"type":"profile.add","name":"Player_)" + std::to_string(i) + "\"}"));
  EXPECT_EQ(c.error(R"({"type":"profile.add","name":"OneTooMany"})"),
            "that's the most profiles the launcher keeps \u2014 remove one first");
  auto v = c.app->Snapshot(false);
  EXPECT_EQ(v["account"]["profiles"].size(), 24u);
}

// ParseServerAddress: a bracketed or bare IPv6 host, default port 25565, ports 1 to 65535; labels
// may not start or end with a hyphen, be empty, or hold underscores or spaces; all bad inputs
// share one message.
TEST(Servers, AddressesAndLimits) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  };
  const Case ok[] = {{"1.2.3.4", "1.2.3.4", 25565}, {" mc.example.net:25566 ", "mc.example.net", 25566},
                     {"[::1]:25570", "::1", 25570}, {"::1", "::1", 25565},
                     {"a-b.c", "a-b.c", 25565},     {"localhost:1", "localhost", 1}};
  for (const auto& t : ok) {
    auto r = ParseServerAddress(t.text);
    ASSERT_TRUE(r) << t.text;
    EXPECT_EQ(r->first, t.host);
    EXPECT_EQ(r->second, t.port);
  }
  for (const char* bad : {"", "example:0", "example:65536", "example:", "-bad.com", "bad-.com", "a..b", "x:y",
                          "under_score.com", "sp ace.com"}) {
    auto r = ParseServerAddress(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text, "enter an address like play.ferrowynd.net or 1.2.3.4:25565");
  }

  Core c;
  // An empty name falls back to the address; saved ids begin with "s".
  ASSERT_TRUE(c.act(R"({"type":"servers.add","name":"","address":"1.2.3.4"})"));
  auto saved = c.app->settingsCopy().servers;
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "1.2.3.4");
  EXPECT_EQ(saved[0].port, 25565);
  EXPECT_EQ(saved[0].id.rfind("s", 0), 0u);
  // The same host with the default port written out counts as the server already saved.
  EXPECT_EQ(c.error(R"({"type":"servers.add","name":"again","address":"1.2.3.4:25565"})"),
            "that server is already in your list");
  ASSERT_TRUE(c.act(
      R"({"type":"servers.add","name":"A very long server name that goes on and on","address":"mc.example"})"));
  // The name is cut to 32 characters.
  EXPECT_EQ(c.app->settingsCopy().servers[1].name, "A very long server name that goe");
  // Two saved plus 38 more make 40, the cap; the 41st is refused.
  for (int i = 2; i < 40; ++i)
    ASSERT_TRUE(c.act(R"({"type":"servers.add","address":"s)" + std::to_string(i) + ".example\"}"));
  EXPECT_EQ(c.error(R"({"type":"servers.add","address":"full.example"})"),
            "your server list is full \u2014 remove one first");
  auto id = c.app->settingsCopy().servers[0].id;
  ASSERT_TRUE(c.act(R"({"type":"servers.remove","id":")" + id + "\"}"));
  EXPECT_EQ(c.app->settingsCopy().servers.size(), 39u);
  // Removing an id a second time is refused rather than ignored.
  EXPECT_EQ(c.error(R"({"type":"servers.remove","id":")" + id + "\"}"), "that server isn't in your list");
  auto v = c.app->Snapshot(false);
  // The featured row is listed first, before the 39 saved servers; a saved server never pinged
  // shows offline.
  EXPECT_EQ(v["servers"].size(), 40u); // the featured row first
  EXPECT_EQ(v["servers"][1]["status"]["online"], false);
}

// 310 ids followed by a repeat of n5, an empty id and a 100-character id; only the last 300 of the
// 310 are kept (n10 to n309), and none of the three extras ends up last.
TEST(NewsRead, KeepsTheLast300) {
  Core c;
  std::string ids;
  for (int i = 0; i < 310; ++i)
    ids += (i ? "," : "") + std::string("\"n") + std::to_string(i) + "\"";
  ASSERT_TRUE(
      c.act(R"({"type":"news.read","ids":[)" + ids + R"(,"n5","",")" + std::string(100, 'x') + "\"]}"));
  auto read = c.app->settingsCopy().newsRead;
  ASSERT_EQ(read.size(), 300u);
  EXPECT_EQ(read.front(), "n10");
  EXPECT_EQ(read.back(), "n309");
}

// openPath creates the folder if needed before OpenPath; "crash" maps to crash-reports; an unknown
// name is refused without reaching the platform, so exactly two calls are recorded.
TEST(OpenWhich, FoldersAreCreatedAndOpened) {
  Core c;
  ASSERT_TRUE(c.act(R"({"type":"openPath","which":"mods"})"));
  EXPECT_TRUE(std::filesystem::is_directory(c.root() / "mods"));
  ASSERT_TRUE(c.act(R"({"type":"openPath","which":"crash"})"));
  EXPECT_TRUE(std::filesystem::is_directory(c.root() / "crash-reports"));
  EXPECT_EQ(c.error(R"({"type":"openPath","which":"etc"})"), "unknown folder");
  std::lock_guard lock(c.os.mu);
  ASSERT_EQ(c.os.calls.size(), 2u);
  EXPECT_EQ(c.os.calls[0], "path " + (c.root() / "mods").string());
}

// The recorded report path is checked again when it is opened: the file may have been swapped for a link
// or the path may never have been a report.
TEST(OpenWhich, TheCrashReportOnlyWhenItIsStillAPlainReport) {
  // Each call records a crash whose report path is the given text, opens it, and returns the last
  // platform call; only a plain report file inside crash-reports opens itself.
  Core c;
  const auto reports = c.root() / "crash-reports";
  std::filesystem::create_directories(reports);
  const auto report = reports / "crash-2024-03-03_20.45.13-client.txt";
  ASSERT_TRUE(writeFile(report, "java.lang.Error\n"));
  ASSERT_TRUE(writeFile(c.root() / "options.txt", "x"));
  auto opened = [&](const std::string& recorded) {
    c.app->recordCrash({recorded, "Error", "java.lang.Error\n"});
    EXPECT_TRUE(c.act(R"({"type":"openPath","which":"crash"})"));
    std::lock_guard lock(c.os.mu);
    return c.os.calls.back();
  };
  EXPECT_EQ(opened(report.string()), "path " + report.string());
  // A file outside crash-reports, or a path that leaves it through "..", opens the crash-reports
  // folder instead.
  EXPECT_EQ(opened((c.root() / "options.txt").string()), "path " + reports.string());
  EXPECT_EQ(opened((reports / "../options.txt").string()), "path " + reports.string());
  std::filesystem::remove(report);
  // The report replaced by a symlink to another file is no longer a plain report, so the folder
  // opens instead.
  std::filesystem::create_symlink(c.root() / "options.txt", report);
  EXPECT_EQ(opened(report.string()), "path " + reports.string());
}

// copyCrash answers "" without a crash, and with one a header line of launcher, game and loader
// versions, then the summary, a blank line and the report.
TEST(CopyCrash, TheRecordedCrashWithVersionsAndSummary) {
  Core c;
  auto copied = [&] {
    auto r = c.act(R"({"type":"copyCrash"})");
    EXPECT_TRUE(r);
    return r ? (*r)["text"].get<std::string>() : std::string();
  };
  EXPECT_EQ(copied(), "");
  // Recording a crash also sets the status to "Minecraft crashed: " followed by the summary.
  c.app->recordCrash({"/r.txt", "NullPointerException in Foo.bar (Foo.java:42)", "---- report ----\n"});
  auto v = c.app->Snapshot(false);
  EXPECT_EQ(v["crash"]["summary"], "NullPointerException in Foo.bar (Foo.java:42)");
  EXPECT_EQ(v["crash"]["reportPath"], "/r.txt");
  EXPECT_EQ(v["status"]["text"], "Minecraft crashed: NullPointerException in Foo.bar (Foo.java:42)");
  EXPECT_EQ(copied(),
            "Ferrowynd Launcher 2.0.0 \u00b7 Minecraft 1.8.9 \u00b7 Forge 1.8.9-11.15.1.2318-1.8.9\n"
            "Crash: NullPointerException in Foo.bar (Foo.java:42)\n\n---- report ----\n");
}

// Only names validShotName accepts are listed, so "not a shot.txt" and "evil..png" are left out;
// the back-dated file sorts after the newer one; a delete refuses bad names, paths and missing
// files alike, and a good one goes through Recycle with a toast.
TEST(Screenshots, ListedNewestFirstAndDeletedSafely) {
  Core c;
  auto dir = c.root() / "screenshots";
  std::filesystem::create_directories(dir);
  for (const char* n : {"2025-01-01_10.00.00.png", "2025-01-02_10.00.00.png", "not a shot.txt", "evil..png"})
    ASSERT_TRUE(writeFile(dir / n, "png"));
  std::filesystem::last_write_time(dir / "2025-01-01_10.00.00.png",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  auto shots = c.app->screenshots();
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[0].name, "2025-01-02_10.00.00.png");
  // Each entry's url points at the thumbnail form of the screenshot's API path.
  EXPECT_EQ(shots[0].url, "/api/screenshots/2025-01-02_10.00.00.png?thumb=1");
  EXPECT_EQ(c.error(R"({"type":"screenshots.delete","name":"evil..png"})"), "bad screenshot name");
  EXPECT_EQ(c.error(R"({"type":"screenshots.delete","name":"../launcher.json"})"), "bad screenshot name");
  EXPECT_EQ(c.error(R"({"type":"screenshots.delete","name":"missing.png"})"), "bad screenshot name");
  ASSERT_TRUE(c.act(R"({"type":"screenshots.delete","name":"2025-01-02_10.00.00.png"})"));
  bool toast = false;
  for (const auto& e : c.drain())
    toast |= e.name == "toast" && e.data.find("Screenshot moved to the Trash.") != std::string::npos;
  EXPECT_TRUE(toast);
  EXPECT_EQ(c.app->screenshots().size(), 1u);
}

// The dispatcher: unknown types are echoed with control characters escaped, only web links open,
// toggles need an explicit state, and launch needs a valid username first.
TEST(Actions, DispatchRules) {
  Core c;
  EXPECT_EQ(c.error(R"({"type":"opn"})"), "unknown action \"opn\"");
  EXPECT_EQ(c.error(R"({"type":"open\n"})"), "unknown action \"open\\n\"");
  EXPECT_EQ(c.error(R"({"type":"a-very-long-action-type"})"), "unknown action \"a-very-long-action-type\"");
  EXPECT_EQ(c.error(R"({"type":"open","url":"file:///etc/passwd"})"), "only web links can be opened");
  ASSERT_TRUE(c.act(R"({"type":"open","url":"https://ferrowynd.example/rules"})"));
  EXPECT_EQ(c.error(R"({"type":"mods.toggle","id":"x.jar"})"), "missing state");
  EXPECT_EQ(c.error(R"({"type":"modules.toggle","id":"map"})"), "missing state");
  EXPECT_EQ(c.error(R"({"type":"launch"})"),
            "pick a username first: 3\u201316 letters, numbers or underscores");
  EXPECT_EQ(c.error(R"({"type":"chat.global"})"), "this feature isn't available yet");
  EXPECT_EQ(c.error(R"({"type":"ads.check"})"), "removing ads needs the Ferrowynd Hub on the server");
  EXPECT_EQ(c.error(R"({"type":"hub.retry"})"), "the Ferrowynd Hub isn't set up for this launcher");
  EXPECT_EQ(c.error(R"({"type":"hub.link","code":"ABCD23"})"),
            "the Ferrowynd Hub isn't set up for this launcher");
  // Every row is reachable, and none answers success without doing anything: sent bare (no id, name, text
  // or patch), only the rows that need nothing more may succeed, and each of those changes what it says.
  // hub.unlink forgets any stored session, linked or not.
  const std::set<std::string> bareOk = {
      "cancel",          "dismissCrash",    "dismissStatus",     "configAllow",   "configKeep",
      "link.take",       "copyCrash",       "installJava",       "redetectJava",  "server.ping",
      "servers.refresh", "popular.refresh", "popular.interests", "installClient", "optifine.toggle",
      "hub.unlink"};
  std::set<std::string> succeeded;
  // Every type is sent bare to a fresh Core; none may answer unknown action, and exactly the
  // bareOk set may succeed.
  for (const auto& type : actionTypes()) {
    Core bare;
    auto r = bare.act(R"({"type":")" + type + R"("})");
    if (r)
      succeeded.insert(type);
    else
      EXPECT_FALSE(r.error().text.starts_with("unknown action")) << type;
  }
  EXPECT_EQ(succeeded, bareOk);

  // A successful change pushes the state; a query or a failure does not.
  c.start();
  ASSERT_TRUE(c.act(R"({"type":"dismissStatus"})"));
  auto pushed = c.drain(std::chrono::milliseconds(200));
  EXPECT_EQ(std::count_if(pushed.begin(), pushed.end(), [](const sseEvent& e) { return e.name == "state"; }),
            1);
  (void)c.act(R"({"type":"chat.global"})");
  EXPECT_TRUE(c.drain(std::chrono::milliseconds(200)).empty());
  c.app->Quit();
}

// idString gives the id's text for any JSON type and "" when absent; idInt gives a number only for
// an integer or an integer string, and 0 for text, booleans and fractions.
TEST(Actions, IdentifiersAndLinks) {
  struct Case {
    const char* json;
    std::string str;
    int64_t num;
  };
  const Case cases[] = {{R"({"id":42})", "42", 42}, {R"({"id":"42"})", "42", 42},
                        {R"({"id":"x"})", "x", 0},  {R"({"id":-7})", "-7", -7},
                        {R"({})", "", 0},           {R"({"id":true})", "true", 0},
                        {R"({"id":1.5})", "1.5", 0}};
  for (const auto& t : cases) {
    actionReq r;
    ASSERT_TRUE(json::decodeOver(t.json, r));
    EXPECT_EQ(r.idString(), t.str) << t.json;
    EXPECT_EQ(r.idInt(), t.num) << t.json;
  }
  actionReq en;
  ASSERT_TRUE(json::decodeOver(R"({"enabled":false})", en));
  EXPECT_EQ(en.enabled, std::optional<bool>(false));

  Core c;
  // An "open" link with no view is neither kept for link.take nor announced: only the two view
  // links below publish link events.
  c.app->OpenLink("open", "");
  auto none = c.act(R"({"type":"link.take"})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->contains("link"));
  c.app->OpenLink("view", "mods");
  // Only the latest link is kept, and taking it empties the slot, so the next take has no link.
  c.app->OpenLink("view", "settings"); // the later one wins
  auto took = c.act(R"({"type":"link.take"})");
  ASSERT_TRUE(took);
  EXPECT_EQ((*took)["link"], (json::OJson{{"action", "view"}, {"view", "settings"}}));
  EXPECT_FALSE(c.act(R"({"type":"link.take"})")->contains("link"));
  int links = 0;
  for (const auto& e : c.drain())
    links += e.name == "link";
  EXPECT_EQ(links, 2);
}

// "ask" is stored as "" and shown as "ask"; notify trims the title and drops the zero-width space
// and bell character, and cuts a 300-character text to 199 characters plus an ellipsis.
TEST(Core, CloseActionAndNotifications) {
  Core c;
  FakeNotifier n;
  c.app->SetNotifier(&n);
  ASSERT_TRUE(c.app->SetCloseAction("ask"));
  EXPECT_EQ(c.app->CloseAction(), "");
  ASSERT_TRUE(c.app->SetCloseAction("background"));
  EXPECT_EQ(c.app->CloseAction(), "background");
  EXPECT_EQ(c.app->Snapshot(false)["settings"]["closeAction"], "background");
  c.app->notify("  Friend\u200b online\x07 ", std::string(300, 'x'));
  ASSERT_EQ(n.seen.size(), 1u);
  EXPECT_EQ(n.seen[0].first, "Friend online");
  EXPECT_EQ(n.seen[0].second, std::string(199, 'x') + "\u2026");
}

// A hand-edited close choice is no choice: the shell and the page both treat it as ask.
TEST(Core, UnknownStoredCloseActionMeansAsk) {
  // Stored values must be exactly "background" or "quit"; a different word, a capital letter or a
  // leading space all read as ask.
  for (const char* stored : {"minimize", "Background", " quit"}) {
    SCOPED_TRACE(stored);
    Core c({}, [&](const std::filesystem::path& root) {
      std::filesystem::create_directories(root);
      // Written through a temporary file with mode 0600, bypassing SaveSettings so the bad value
      // reaches the core unchecked.
      json::OJson f{{"closeAction", stored}};
      ASSERT_TRUE(
          replaceFile(root / "launcher.json", root / "launcher.json.tmp", json::writeIndented(f), 0600));
    });
    EXPECT_EQ(c.app->CloseAction(), "");
    EXPECT_EQ(c.app->Snapshot(false)["settings"]["closeAction"], "ask");
  }
}

// Before any ping of the featured server has finished the page must not call it offline; the invite the
// community configured is in the Discord panel from the start, and only a web address is taken.
TEST(Snapshot, ServerCheckingAndConfiguredInvite) {
  // Only the https invite is shown; a script link and an empty one show "". configured stays false
  // because no widget has been read.
  const std::pair<const char*, const char*> cases[] = {
      {"https://discord.gg/ferrowynd", "https://discord.gg/ferrowynd"},
      {"javascript:alert(1)", ""},
      {"", ""},
  };
  for (auto [configured, shown] : cases) {
    SCOPED_TRACE(configured);
    Config cfg;
    cfg.discord = configured;
    Core c(cfg);
    auto v = c.app->Snapshot(false);
    EXPECT_EQ(v["server"]["checking"], true);
    EXPECT_EQ(v["server"]["online"], false);
    EXPECT_EQ(v["discord"]["invite"], shown);
    EXPECT_EQ(v["discord"]["configured"], false);
  }
}

// A stand-in for the staff channel's webhook, reached through the endpoints table.
struct FakeWebhook {
  // Serves the webhook path on loopback, keeps each posted body and answers `status`, which a test
  // may change between requests.
  httplib::Server srv;
  std::thread t;
  int port = 0;
  int status = 204;
  std::mutex mu;
  std::vector<std::string> bodies;
  FakeWebhook() {
    srv.Post(R"(/api/webhooks/(\d+)/([A-Za-z0-9_-]+))",
             [this](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(mu);
               bodies.push_back(req.body);
               res.status = status;
             });
    // bind_to_any_port picks a free port, which hook() and the endpoints entry both use.
    port = srv.bind_to_any_port("127.0.0.1");
    t = std::thread([this] { srv.listen_after_bind(); });
    // Waits until the server listens, so the first ticket cannot race its start.
    while (!srv.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Endpoints e = defaultEndpoints();
    // Points the endpoints table's discord entry at this server; a webhook whose host differs from
    // that entry is not contacted, as the second half of the support test shows.
    e.urls["discord"] = "http://127.0.0.1:" + std::to_string(port);
    setEndpoints(e);
  }
  std::string hook() const {
    return "http://127.0.0.1:" + std::to_string(port) + "/api/webhooks/123/tok_en-1";
  }
  ~FakeWebhook() {
    srv.stop();
    t.join();
    // Restores the default endpoints so later tests reach no local server.
    setEndpoints(defaultEndpoints());
  }
};

// A ticket goes to the webhook as a JSON body; blank text is refused before any request, and a
// webhook ticket answers number 0.
TEST(Support, WebhookRequests) {
  FakeWebhook hook;
  Config cfg;
  cfg.supportWebhook = hook.hook();
  Core c(cfg, [](const std::filesystem::path& root) {
    Settings s;
    s.username = "Alex_1";
    ASSERT_TRUE(SaveSettings(root, s));
  });
  EXPECT_EQ(c.app->Snapshot(false)["support"]["mode"], "webhook");
  EXPECT_EQ(c.error(R"({"type":"support.ticket","text":"   "})"), "describe the problem first");
  auto r = c.act(R"({"type":"support.ticket","text":"game crashes @everyone","priority":"urgent"})");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ((*r)["ticket"], 0);
  {
    std::lock_guard lock(hook.mu);
    ASSERT_EQ(hook.bodies.size(), 1u);
    auto body = json::OJson::parse(hook.bodies[0]);
    EXPECT_EQ(body["username"], "Ferrowynd Support");
    // allowed_mentions with an empty parse list, so the "@everyone" left in the content mentions
    // no one.
    EXPECT_EQ(body["allowed_mentions"], (json::OJson{{"parse", json::OJson::array()}}));
    EXPECT_EQ(body["content"], "**Support request from Alex_1**\ngame crashes @everyone\n\n_Launcher 2.0.0 "
                               "\u00b7 Minecraft 1.8.9 \u00b7 linux_");
  }

  // With a crash, its text (versions and summary first, so staff see them within the cut) follows.
  c.app->recordCrash({"/r.txt", "Error in Zoom.tick (Zoom.java:7)", "```report```" + std::string(400, 'x')});
  ASSERT_TRUE(c.act(R"({"type":"support.ticket","text":"crashed"})"));
  {
    std::lock_guard lock(hook.mu);
    ASSERT_EQ(hook.bodies.size(), 2u);
    std::string content = json::OJson::parse(hook.bodies[1])["content"];
    const std::string head =
        "\u00b7 linux_\n```Ferrowynd Launcher 2.0.0 \u00b7 Minecraft 1.8.9 \u00b7 Forge "
        "1.8.9-11.15.1.2318-1.8.9\nCrash: Error in Zoom.tick (Zoom.java:7)\n\n'''report'''xx";
    EXPECT_NE(content.find(head), std::string::npos) << content;
    // The cut text ends with an ellipsis just before the closing fence.
    EXPECT_TRUE(content.ends_with("x\u2026```")) << content;
  }
  hook.status = 500;
  // A non-success answer is reported with its status code.
  EXPECT_EQ(c.error(R"({"type":"support.ticket","text":"again"})"), "the staff channel answered 500");

  // A webhook elsewhere is never contacted; a dead one fails without showing its address.
  Config other;
  other.supportWebhook = "https://example.com/api/webhooks/1/abc";
  Core d(other);
  EXPECT_EQ(d.error(R"({"type":"support.ticket","text":"help"})"),
            "staff support isn't connected in this launcher yet");
  Config dead;
  dead.supportWebhook = hook.hook();
  // The server is stopped before this core exists, so the request fails to connect, and the error
  // names neither the token nor the address.
  hook.srv.stop();
  Core e(dead);
  std::string err = e.error(R"({"type":"support.ticket","text":"help"})");
  EXPECT_EQ(err.rfind("couldn't reach the staff channel: ", 0), 0u) << err;
  EXPECT_EQ(err.find("tok_en"), std::string::npos) << err;
  EXPECT_EQ(err.find("127.0.0.1"), std::string::npos) << err;
}

// A stand-in `java` that prints a version banner.
void fakeJava(const std::filesystem::path& path, const std::string& version) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(writeFile(path, "#!/bin/sh\necho 'openjdk version \"" + version + "\"' >&2\n", 0755));
}

// The next event named `name`, waiting up to two seconds for it.
std::optional<sseEvent> nextEvent(Core& c, const std::string& name) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (auto e = c.sub.queue->wait(until, nullptr))
    if (e->name == name) return *e;
  return std::nullopt;
}

// Start searches once in an empty vendor folder and finds nothing; a runtime placed later is found
// only by redetectJava, which toasts its answer, and a runtime that disappears is forgotten rather
// than kept from the last search.
TEST(JavaSearch, StartLooksOnceAndRedetectSaysWhatItFound) {
  Core c;
  testing::TempDir jvm;
  c.app->SetJavaSearch(JavaRoots{.vendorFolders = {jvm.path()}});
  c.app->Start();
  for (int i = 0; i < 400 && !c.app->Snapshot(false)["game"]["javaChecked"].get<bool>(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto game = c.app->Snapshot(false)["game"];
  EXPECT_TRUE(game["javaChecked"].get<bool>());
  EXPECT_FALSE(game["java"]["ok"].get<bool>());

  fakeJava(jvm / "zulu-8/bin/java", "1.8.0_392");
  ASSERT_TRUE(c.act(R"({"type":"redetectJava"})"));
  auto toast = nextEvent(c, "toast");
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->data, R"({"kind":"ok","text":"Using Java 1.8.0_392"})");
  game = c.app->Snapshot(false)["game"];
  EXPECT_TRUE(game["java"]["ok"].get<bool>());
  EXPECT_EQ(game["java"]["path"], (jvm / "zulu-8/bin/java").string());

  // Gone again: the stored runtime is forgotten, not kept from the last search.
  std::filesystem::remove_all(jvm / "zulu-8");
  ASSERT_TRUE(c.act(R"({"type":"redetectJava"})"));
  toast = nextEvent(c, "toast");
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->data,
            "{\"kind\":\"err\",\"text\":\"Java 8 not found \u2014 press Install to download it.\"}");
  game = c.app->Snapshot(false)["game"];
  EXPECT_FALSE(game["java"]["ok"].get<bool>());
  EXPECT_EQ(game["java"]["path"], "");
}

TEST(JavaInstallAction, DownloadsAsATaskAndForgetsTheBrokenPath) {
  testing::WorldProcess world;
  ASSERT_TRUE(world.ready());
  auto ep = loadEndpointsFile(world.endpointsFile());
  ASSERT_TRUE(ep) << ep.error().text;
  setEndpoints(*ep);
  Config cfg;
  // The Java download is served by the test world's adoptium endpoint.
  cfg.javaDownloadUrl = (*ep)["adoptium"] + "/v3/binary/latest/8/ga/linux/x64/jre/hotspot/normal/eclipse";
  Core c(cfg);
  // A broken javaPath set first, so the test can see that only a finished install clears it.
  ASSERT_TRUE(c.act(R"({"type":"setSettings","patch":{"javaPath":"/nowhere/bin/java"}})"));
  auto idle = [&] {
    for (int i = 0; i < 2000 && !c.app->BusyLabel().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };

  // Cancelled from the page in the middle of the download: nothing of it stays behind.
  world.rules(R"([{"path": "/adoptium/files/*", "slowBytesPerSec": 500}])");
  ASSERT_TRUE(c.act(R"({"type":"installJava"})"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(c.act(R"({"type":"cancel"})"));
  idle();
  EXPECT_EQ(c.app->statusCopy().text, "Cancelled.");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(c.root() / "runtime"))
    left.push_back(e.path().filename().string());
  // A cancelled download leaves the runtime folder empty and the broken javaPath in place.
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_EQ(c.app->settingsCopy().javaPath, "/nowhere/bin/java");
  world.control("DELETE", "/_world/rules");
  c.drain();

  ASSERT_TRUE(c.act(R"({"type":"installJava"})"));
  // The second install is refused while the first runs, before it starts any work.
  EXPECT_EQ(c.error(R"({"type":"installJava"})"), kBusyError);
  idle();
  setEndpoints(defaultEndpoints());

  auto status = c.app->statusCopy();
  EXPECT_EQ(status.kind, "ok") << status.text;
  EXPECT_EQ(status.text, "Java 1.8.0_442 installed.");
  // The finished install clears javaPath in memory and in launcher.json, and the runtime under
  // runtime/java8 is used.
  EXPECT_EQ(c.app->settingsCopy().javaPath, "");
  auto saved = readFile(c.root() / "launcher.json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->find("/nowhere/bin/java"), std::string::npos);
  auto java = c.app->Snapshot(false)["game"]["java"];
  EXPECT_TRUE(java["ok"].get<bool>());
  EXPECT_EQ(java["path"], (c.root() / "runtime/java8/bin/java").string());
  std::set<std::string> stages;
  for (const auto& e : c.drain())
    if (e.name == "progress") stages.insert(json::OJson::parse(e.data)["stage"].get<std::string>());
  // Exactly two stages are reported: the download and the unpacking.
  EXPECT_EQ(stages, (std::set<std::string>{"Downloading Java 8", "Unpacking Java 8"}));

  // A search that began before an install and ends after it (it looked while no runtime was there) must
  // not undo the install. Its one slow Java answers only once the install is done.
  testing::TempDir jvm;
  auto flag = jvm / "answer", done = jvm / "answered";
  ASSERT_TRUE(makeDirs(jvm / "jdk8-slow/bin", 0755));
  // This java waits for the flag file, then reports 17.0.2 and touches `done`, so the search's
  // answer arrives only after the install below has finished.
  ASSERT_TRUE(writeFile(jvm / "jdk8-slow/bin/java",
                        "#!/bin/sh\nwhile [ ! -e '" + flag.string() +
                            "' ]; do sleep 0.05; done\necho 'openjdk version \"17.0.2\"' >&2\ntouch '" +
                            done.string() + "'\n",
                        0755));
  c.app->SetJavaSearch(JavaRoots{.vendorFolders = {jvm.path()}});
  // Removed so the search finds no runtime of the launcher's own when it passes that place.
  std::filesystem::remove_all(c.root() / "runtime");
  ASSERT_TRUE(c.act(R"({"type":"redetectJava"})"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the search is past the private runtime
  setEndpoints(*ep);
  // Installed while the search is still waiting on the slow java; the core counts installs in
  // javaInstalls so a search begun earlier cannot replace this runtime.
  ASSERT_TRUE(c.act(R"({"type":"installJava"})"));
  idle();
  setEndpoints(defaultEndpoints());
  ASSERT_EQ(c.app->statusCopy().text, "Java 1.8.0_442 installed.");
  ASSERT_TRUE(writeFile(flag, ""));
  for (int i = 0; i < 400 && !std::filesystem::exists(done); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Gives the search's late answer time to be stored before the runtime is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  java = c.app->Snapshot(false)["game"]["java"];
  EXPECT_TRUE(java["ok"].get<bool>());
  EXPECT_EQ(java["path"], (c.root() / "runtime/java8/bin/java").string());
}

// The import from the stock game and a game start exclude each other: the import is refused while
// a start is marked, and a start waits for an import in progress.
TEST(GameFileWrites, TheImportWaitsForNoGameAndTheStartWaitsForTheImport) {
  Core c;
  // HOME points at the temporary home, so the stock game's folder is home/.minecraft.
  testing::ScopedEnv home{"HOME", c.home.path().string()};
  ASSERT_TRUE(makeDirs(c.home / ".minecraft", 0755));
  ASSERT_TRUE(writeFile(c.home / ".minecraft/options.txt", "fov:0.5\n"));

  // With no writer active, markStarting succeeds at once.
  ASSERT_TRUE(c.app->markStarting());
  EXPECT_EQ(c.error(R"({"type":"import.minecraft","ids":["options"]})"), "close Minecraft first");
  EXPECT_FALSE(std::filesystem::exists(c.root() / "options.txt"));
  c.app->clearStarting();
  EXPECT_EQ(c.error(R"({"type":"import.minecraft","ids":["options"]})"), "(ok)");
  EXPECT_EQ(readFile(c.root() / "options.txt").value_or(""), "fov:0.5\n");
  bool toasted = false;
  for (const auto& e : c.drain(std::chrono::milliseconds(100)))
    toasted = toasted || (e.name == "toast" && json::OJson::parse(e.data)["text"] ==
                                                   "Imported 1 option from the Minecraft Launcher.");
  EXPECT_TRUE(toasted);

  // A start waits while a writer is at work, and goes ahead once it ends.
  ASSERT_TRUE(c.app->beginFileWrites());
  std::atomic<bool> started{false};
  // markStarting blocks while a writer is active; 150 ms later it is still waiting, and
  // endFileWrites lets it finish.
  std::jthread start([&] { started = c.app->markStarting().has_value(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(started);
  c.app->endFileWrites();
  start.join();
  EXPECT_TRUE(started);
  // The game is still marked starting (no clearStarting since), so a new writer is refused.
  EXPECT_FALSE(c.app->beginFileWrites());
}

// modules.toggle needs `enabled`; clientOptions.set needs an object with section, key and value,
// and a number given as a string is refused.
TEST(ClientOptionActions, ReadTheirFieldsAndFillTheSnapshot) {
  Core c;
  testing::ScopedEnv home{"HOME", c.home.path().string()};
  EXPECT_EQ(c.error(R"({"type":"modules.toggle","id":"clock"})"), "missing state");
  EXPECT_EQ(c.error(R"({"type":"modules.toggle","id":"clock","enabled":true})"), "(ok)");
  EXPECT_EQ(c.error(R"({"type":"clientOptions.set","patch":{"section":"crosshair","key":"size"}})"),
            "bad option");
  EXPECT_EQ(c.error(R"({"type":"clientOptions.set","patch":[1]})"), "bad option");
  EXPECT_EQ(
      c.error(R"({"type":"clientOptions.set","patch":{"section":"crosshair","key":"size","value":"7"}})"),
      "that value isn't valid for size");
  EXPECT_EQ(
      c.error(R"({"type":"clientOptions.set","patch":{"section":"crosshair","key":"size","value":7.6}})"),
      "(ok)");
  EXPECT_EQ(c.error(R"({"type":"clientOptions.reset","which":"modules"})"), "unknown options");
  auto v = c.app->Snapshot(false);
  // 7.6 is stored as 8.
  EXPECT_EQ(v["clientOptions"]["crosshair"]["size"], 8);
  // 24 modules are listed, with clock in row 12.
  ASSERT_EQ(v["modules"].size(), 24u);
  EXPECT_EQ(v["modules"][12]["id"], "clock");
  EXPECT_EQ(v["modules"][12]["enabled"], true);
  EXPECT_EQ(v["sync"]["minecraft"], false);
  EXPECT_EQ(v["sync"]["backups"], 0);
}

} // namespace
} // namespace fy

namespace fy {
namespace {

TEST(ClientInstallAction, InstallsAsATaskWithProgressAndCancels) {
  testing::WorldProcess world;
  ASSERT_TRUE(world.ready());
  auto ep = loadEndpointsFile(world.endpointsFile());
  ASSERT_TRUE(ep) << ep.error().text;
  setEndpoints(*ep);
  Config cfg;
  cfg.forgeUniversalUrl =
      (*ep)["forgeMaven"] +
      "/net/minecraftforge/forge/1.8.9-11.15.1.2318-1.8.9/forge-1.8.9-11.15.1.2318-1.8.9-universal.jar";
  Core c(cfg);
  auto idle = [&] {
    for (int i = 0; i < 4000 && !c.app->BusyLabel().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  EXPECT_FALSE(c.app->Snapshot(false)["game"]["installed"].get<bool>());

  // Cancelled while the game files come in: no half file stays, and nothing counts as installed.
  world.rules(R"([{"path": "/mojang-resources/*", "slowBytesPerSec": 500}])");
  ASSERT_TRUE(c.act(R"({"type":"installClient"})"));
  EXPECT_EQ(c.app->BusyLabel(), "Installing");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(c.act(R"({"type":"cancel"})"));
  idle();
  EXPECT_EQ(c.app->statusCopy().text, "Cancelled.");
  for (const auto& e : std::filesystem::recursive_directory_iterator(c.root()))
    EXPECT_FALSE(e.path().extension() == ".part" || e.path().extension() == ".tmp") << e.path();
  EXPECT_FALSE(std::filesystem::exists(c.root() / "install.json"));
  EXPECT_FALSE(c.app->Snapshot(false)["game"]["installed"].get<bool>());
  world.control("DELETE", "/_world/rules");
  c.drain();

  ASSERT_TRUE(c.act(R"({"type":"installClient"})"));
  idle();
  setEndpoints(defaultEndpoints());
  auto status = c.app->statusCopy();
  EXPECT_EQ(status.kind, "ok") << status.text;
  EXPECT_EQ(status.text, "Client is installed and up to date.");
  EXPECT_TRUE(c.app->Snapshot(false)["game"]["installed"].get<bool>());
  std::set<std::string> stages;
  for (const auto& e : c.drain())
    if (e.name == "progress") stages.insert(json::OJson::parse(e.data)["stage"].get<std::string>());
  // The four stages a complete install reports.
  EXPECT_EQ(stages, (std::set<std::string>{"Fetching version info", "Downloading Forge",
                                           "Downloading game files", "Extracting natives"}));
}

} // namespace
} // namespace fy

namespace fy {
namespace {

// stopGame is refused with nothing running; a process started through LaunchPlan is ended by it,
// and its exit wait then gives -1.
TEST(StopGameAction, EndsTheRunningGameOnly) {
  Core c;
  EXPECT_EQ(c.error(R"({"type":"stopGame"})"), "Minecraft isn't running");
  testing::TempDir dir;
  LaunchPlan plan{"/bin/sleep", {"30"}, dir.path().string(), {}};
  auto started = plan.Start();
  ASSERT_TRUE(started) << started.error().text;
  ASSERT_TRUE(c.act(R"({"type":"stopGame"})"));
  EXPECT_EQ(started->exit->waitFor(std::chrono::seconds(5)), std::optional<int>(-1));
}

// The page's mod actions against a real mods folder: every change shows in the next snapshot, a removal
// toasts an Undo that brings the file back once, and required mods refuse to go.
TEST(ModActions, ToggleRemoveUndoAndTheList) {
  Config cfg;
  // The pattern makes needed.jar a required mod, locked in the list like the loader's row.
  cfg.requiredMods = {"needed*"};
  Core c(cfg, [](const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "mods");
    ASSERT_TRUE(writeFile(root / "mods/needed.jar", "n"));
    ASSERT_TRUE(writeFile(root / "mods/Cool_Mod-1.0.jar", "c"));
    // launcher.json records where Cool_Mod-1.0.jar came from, which the list shows as its origin,
    // project and version.
    ASSERT_TRUE(
        writeFile(root / "launcher.json", R"({"installedMods":{"Cool_Mod-1.0.jar":{"source":"curseforge",
      "project":"123","version":"9","title":"Cool","versionName":"1.0.3","sha1":"","installed":""}}})"));
  });
  auto rows = [&] {
    std::vector<std::string> out;
    auto v = c.app->Snapshot(false);
    for (const auto& m : v["mods"])
      out.push_back(m["id"].get<std::string>() + (m["locked"].get<bool>() ? " locked" : ""));
    return out;
  };
  auto cool = [&] {
    auto v = c.app->Snapshot(false);
    for (const auto& m : v["mods"])
      if (m["file"] == "Cool_Mod-1.0.jar") return m;
    return json::OJson();
  };
  EXPECT_EQ(rows(), (std::vector<std::string>{"forge locked", "needed.jar locked", "Cool_Mod-1.0.jar"}));
  EXPECT_EQ(cool()["origin"], "CurseForge");
  EXPECT_EQ(cool()["project"], "cf:123");
  EXPECT_EQ(cool()["version"], "1.0.3");

  // Switching off renames the file to .disabled, which becomes the row's new id.
  ASSERT_TRUE(c.act(R"({"type":"mods.toggle","id":"Cool_Mod-1.0.jar","enabled":false})"));
  EXPECT_EQ(rows(),
            (std::vector<std::string>{"forge locked", "needed.jar locked", "Cool_Mod-1.0.jar.disabled"}));
  EXPECT_EQ(cool()["enabled"], false);
  EXPECT_EQ(cool()["project"], "cf:123") << "a switched-off mod keeps its origin";

  c.drain();
  // Removing toasts an Undo holding the restore action for the same id; the file is brought back
  // once, and a second restore or one for a file never removed is refused.
  ASSERT_TRUE(c.act(R"({"type":"mods.remove","id":"Cool_Mod-1.0.jar.disabled"})"));
  EXPECT_EQ(rows(), (std::vector<std::string>{"forge locked", "needed.jar locked"}));
  std::optional<json::OJson> toast;
  for (const auto& e : c.drain(std::chrono::milliseconds(100)))
    if (e.name == "toast") toast = json::OJson::parse(e.data);
  ASSERT_TRUE(toast);
  EXPECT_EQ(*toast, json::OJson::parse(R"({"kind":"info","text":"Cool Mod removed.",
    "undo":{"type":"mods.restore","id":"Cool_Mod-1.0.jar.disabled"}})"));

  ASSERT_TRUE(c.act(R"({"type":"mods.restore","id":"Cool_Mod-1.0.jar.disabled"})"));
  EXPECT_EQ(readFile(c.root() / "mods/Cool_Mod-1.0.jar.disabled").value_or(""), "c");
  EXPECT_EQ(c.error(R"({"type":"mods.restore","id":"Cool_Mod-1.0.jar.disabled"})"), "nothing to undo");
  EXPECT_EQ(c.error(R"({"type":"mods.restore","id":"never-removed.jar"})"), "nothing to undo");

  // Required mods and the loader row refuse removal and switching off; an id with a path is
  // unknown, and needed.jar is still there.
  EXPECT_EQ(c.error(R"({"type":"mods.remove","id":"needed.jar"})"), kRequiredModError);
  EXPECT_EQ(c.error(R"({"type":"mods.toggle","id":"forge","enabled":false})"), kRequiredModError);
  EXPECT_EQ(c.error(R"({"type":"mods.toggle","id":"../needed.jar","enabled":false})"), "unknown mod");
  EXPECT_TRUE(std::filesystem::exists(c.root() / "mods/needed.jar"));
}

// Opening every jar on each snapshot is what the cache avoids: a folder whose entries keep their names,
// sizes and times gives the remembered rows, and any of those changing, or the loader's jar arriving, lists
// the folder again.
TEST(ModList, CachedUntilTheFolderChanges) {
  testing::ModJars maker;
  ASSERT_TRUE(maker.ok());
  auto info = [](const std::string& name) {
    return std::map<std::string, std::string>{{"mcmod.info", R"([{"name":")" + name + R"("}])"}};
  };
  auto alpha = maker.make("alpha.jar", info("Alpha Mod"), true, true);
  auto omega = maker.make("omega.jar", info("Omega Mod"), true, true);
  ASSERT_TRUE(alpha && omega);
  // Both jars have the same size, so only the time can tell the swapped file apart.
  ASSERT_EQ(std::filesystem::file_size(*alpha), std::filesystem::file_size(*omega));

  testing::TempDir root;
  std::filesystem::create_directories(root / "mods");
  Installer in = NewInstaller(root.path(), Config{});
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& m : modsCached(in))
      out.push_back(m.Name + (m.Enabled ? "" : " (off)"));
    return out;
  };
  auto jar = root / "mods/x.jar";
  std::filesystem::copy_file(*alpha, jar);
  auto time = std::filesystem::last_write_time(jar);
  EXPECT_EQ(names(), (std::vector<std::string>{"Forge Mod Loader (off)", "Alpha Mod"}));

  // Other bytes under the same name, size and time: the remembered rows.
  std::filesystem::copy_file(*omega, jar, std::filesystem::copy_options::overwrite_existing);
  // Restoring the old time makes the folder look unchanged, so the remembered Alpha row is kept
  // despite new bytes.
  std::filesystem::last_write_time(jar, time);
  EXPECT_EQ(names(), (std::vector<std::string>{"Forge Mod Loader (off)", "Alpha Mod"}));

  std::filesystem::last_write_time(jar, time + std::chrono::seconds(1));
  EXPECT_EQ(names(), (std::vector<std::string>{"Forge Mod Loader (off)", "Omega Mod"}));

  // The loader's jar arriving switches its row on and lists again.
  std::filesystem::create_directories(forgeJar(in).parent_path());
  ASSERT_TRUE(writeFile(forgeJar(in), "forge"));
  EXPECT_EQ(names(), (std::vector<std::string>{"Forge Mod Loader", "Omega Mod"}));
}

} // namespace
} // namespace fy

namespace fy {
namespace {

// Joins lines for failure messages.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v)
    out += s + "\n";
  return out;
}

// Counts hides and shows; a play run hides the window once at start and shows it once at the end.
struct CountingWindow : WindowControl {
  std::atomic<int> hides{0}, shows{0};
  void Hide() override { ++hides; }
  void Show() override { ++shows; }
};

// Play against the test world: Java and the client come from its services, the game is the world's game on
// a real JVM, and the featured server is found through the world's SRV record.
struct PlayWorld : testing::WorldSuite {
  std::unique_ptr<Core> c;
  CountingWindow window;

  void SetUp() override {
    WorldSuite::SetUp();
    if (HasFatalFailure()) return;
    // Endpoints and the name server point at the world, so downloads and the featured server's SRV
    // lookup are served locally.
    setEndpoints(endpoints);
    setNameServerForTests("127.0.0.1:" + std::to_string(world->dnsPort()));
    Config cfg;
    cfg.forgeUniversalUrl =
        endpoints["forgeMaven"] +
        "/net/minecraftforge/forge/1.8.9-11.15.1.2318-1.8.9/forge-1.8.9-11.15.1.2318-1.8.9-universal.jar";
    cfg.javaDownloadUrl =
        endpoints["adoptium"] + "/v3/binary/latest/8/ga/linux/x64/jre/hotspot/normal/eclipse";
    cfg.serverHost = "play.example";
    cfg.serverPort = 25565;
    cfg.requiredMods = {"core-*.jar"};
    cfg.hub.url = world->hub().value("http", "");
    c = std::make_unique<Core>(cfg);
    c->app->SetWindow(&window);
    // Shortened watcher times keep a play run within a few seconds; earlyExit of 3 s decides which
    // exits count as crashes while starting.
    c->app->SetSessionTimes({.logTick = std::chrono::milliseconds(50),
                             .activityTick = std::chrono::milliseconds(50),
                             .startLimit = std::chrono::milliseconds(30000),
                             .afterStart = std::chrono::milliseconds(50),
                             .exitGrace = std::chrono::milliseconds(100),
                             .earlyExit = std::chrono::milliseconds(3000)});
    // Starts the core and adds Steve, a valid username every launch here needs.
    c->start();
    ASSERT_TRUE(c->act(R"({"type":"profile.add","name":"Steve"})"));
  }
  void TearDown() override {
    // Quit first, so the game and its watchers end before the world is torn down.
    if (c) c->app->Quit();
    setNameServerForTests("");
    setEndpoints(defaultEndpoints());
  }
  void behave(const std::string& json) { world->control("POST", "/_world/game", json); }
  // Waits until the status is none of `passing` (and no task runs), and gives it.
  statusView settle(std::chrono::seconds limit = std::chrono::seconds(120)) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto s = c->app->statusCopy();
      // The game is marked ended before its end is explained: a running or starting text is not the end.
      bool moving = !c->app->BusyLabel().empty() || c->app->Playing() ||
                    s.text.starts_with("Minecraft is running") || s.text.starts_with("Starting Minecraft");
      if (!moving || std::chrono::steady_clock::now() > until) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The status texts of the state pushes so far, with consecutive repeats collapsed to one.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : c->drain())
      if (e.name == "state") {
        auto text = parsedState(e)["status"]["text"].get<std::string>();
        if (out.empty() || out.back() != text) out.push_back(text);
      }
    return out;
  }
};

// One launch from nothing installs Java and the client, starts the game joined to the featured
// server, collects its output and reports the end.
TEST_F(PlayWorld, PlayFromEmptyInstallsStartsJoinsLogsAndEnds) {
  behave(R"({"steps":[{"stdout":"hello from the game"},{"delayMs":1500}],"exitCode":0})");
  // A required mod the player switched off by hand comes back on for the start.
  std::filesystem::create_directories(c->root() / "mods");
  ASSERT_TRUE(writeFile(c->root() / "mods/core-1.0.jar.disabled", "jar"));
  ASSERT_TRUE(c->act(R"({"type":"launch","join":"featured"})"));
  // A second launch is refused while the first is still busy.
  EXPECT_EQ(c->error(R"({"type":"launch"})"), kBusyError);
  auto end = settle();
  EXPECT_EQ(end.kind, "info");
  EXPECT_EQ(end.text, "Game closed. Ready.");
  auto seen = statuses();
  auto has = [&](const std::string& s) { return std::ranges::find(seen, s) != seen.end(); };
  EXPECT_TRUE(has("Java 1.8.0_442 installed.")) << joined(seen);
  EXPECT_TRUE(has("Starting Minecraft as Steve and joining play.example\u2026")) << joined(seen);
  EXPECT_TRUE(has("Minecraft is running as Steve.")) << joined(seen);
  EXPECT_EQ(window.hides, 1);
  EXPECT_EQ(window.shows, 1);

  auto run = world->control("GET", "/_world/game")["lastRun"];
  std::vector<std::string> args = run["args"];
  auto server = std::ranges::find(args, "--server");
  ASSERT_NE(server, args.end());
  // The SRV record's target follows "--server", and its port follows two places further.
  EXPECT_EQ(*(server + 1), "mc.example"); // the SRV record's target and port
  EXPECT_EQ(*(server + 3), std::to_string(world->peerPort("featured")));

  auto lines = c->app->logTail(800);
  EXPECT_NE(std::ranges::find(lines, "hello from the game"), lines.end()) << joined(lines);
  EXPECT_TRUE(std::filesystem::exists(c->root() / "mods/core-1.0.jar"));
  auto v = c->app->Snapshot(true);
  EXPECT_FALSE(v["game"]["running"].get<bool>());
  // The snapshot's log holds the same number of lines as logTail(800).
  EXPECT_EQ(v["log"]["lines"].size(), lines.size());
}

// Each start after the first checks files rather than installs; the three runs end differently and
// each end gets its own status.
TEST_F(PlayWorld, EndsAreExplainedAndRefusalsStartNoTask) {
  // Each start after the first checks the files again rather than installing.
  behave(R"({"exitCode":1})");
  ASSERT_TRUE(c->act(R"({"type":"launch"})"));
  // Exit code 1 at once, within earlyExit, reads as a crash while starting.
  EXPECT_EQ(settle().text, "Minecraft crashed while starting (code 1). Open Game output for details.");

  // Runs 3.5 s, past earlyExit's 3 s, so code 3 is an exit rather than a start failure.
  behave(R"({"steps":[{"delayMs":3500}],"exitCode":3})");
  ASSERT_TRUE(c->act(R"({"type":"launch"})"));
  for (int i = 0; i < 2000 && !c->app->Playing(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(c->app->Playing());
  // The launch task ends while the game keeps running; a launch then is refused because the game
  // runs, not because the launcher is busy.
  while (!c->app->BusyLabel().empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(c->error(R"({"type":"launch","join":"featured"})"), "Minecraft is already running");
  EXPECT_EQ(settle().text, "Minecraft exited with code 3. Open Game output for details.");

  // The world's game writes a crash report; the summary in the status names the exception and
  // where it was thrown.
  behave(
      R"({"crash":{"description":"Ticking screen","in":"mod","exception":[{"type":"java.lang.NullPointerException"}]}})");
  ASSERT_TRUE(c->act(R"({"type":"launch"})"));
  auto crashed = settle();
  EXPECT_EQ(crashed.kind, "err");
  EXPECT_TRUE(crashed.text.starts_with("Minecraft crashed: NullPointerException in TickHandler.onTick"))
      << crashed.text;
  EXPECT_NE(c->app->crashText().find("\nCrash: NullPointerException"), std::string::npos);

  // Refusals before any task.
  ASSERT_TRUE(c->act(R"({"type":"servers.add","name":"Gone","address":"gone.example"})"));
  auto id = c->app->settingsCopy().servers.at(0).id;
  ASSERT_TRUE(c->act(R"({"type":"servers.remove","id":")" + id + R"("})"));
  EXPECT_EQ(c->error(R"({"type":"launch","join":")" + id + R"("})"),
            "that server isn't in your list any more");
  EXPECT_EQ(c->error(R"({"type":"launch","join":"popular:nope"})"),
            "that server isn't in the Popular list any more");
}

// A too-short username from a hand-edited file is refused before a task starts, so the label and
// status stay as they were.
TEST(Play, ABadNameStartsNoTask) {
  // A name that came in by editing the settings file by hand.
  Core c({}, [](const std::filesystem::path& root) {
    std::filesystem::create_directories(root);
    ASSERT_TRUE(writeFile(root / "launcher.json", R"({"username":"ab"})"));
  });
  EXPECT_EQ(c.error(R"({"type":"launch"})"),
            "pick a username first: 3\u201316 letters, numbers or underscores");
  EXPECT_EQ(c.app->BusyLabel(), "");
  EXPECT_EQ(c.app->statusCopy().text, "Ready.");
}

} // namespace
} // namespace fy

namespace fy {
namespace {

// What the in-game mod writes reaches friends through the Hub, as a text; a file too large is not read.
TEST_F(PlayWorld, TheGamesActivityReachesTheHub) {
  ASSERT_TRUE(c->act(R"({"type":"hub.link","code":"ABCD23"})"));
  auto presence = [&](const std::string& json) {
    return R"({"file":"ferrowynd/presence.json","text":)" + json::Json(json).dump() + "}";
  };
  // Padded to over 5000 bytes; the file is not read, so big.example never reaches the Hub.
  std::string big =
      R"({"mode":"multiplayer","server":"big.example","pad":")" + std::string(5000, 'x') + R"("})";
  behave(R"({"steps":[{"delayMs":400},)" + presence(R"({"mode":"multiplayer","server":"192.168.1.20"})") +
         R"(,{"delayMs":400},)" + presence(big) + R"(,{"delayMs":400},)" +
         presence(R"({"mode":"singleplayer","world":"New World"})") + R"(,{"delayMs":400}],"exitCode":0})");
  ASSERT_TRUE(c->act(R"({"type":"launch"})"));
  EXPECT_EQ(settle().text, "Game closed. Ready.");
  // The last report after the game ends goes out in the background.
  std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the last report goes out in the background
  http::Client h;
  auto r = h.send({.method = "GET", .url = world->hub()["control"].get<std::string>() + "/_hub/presence"});
  ASSERT_TRUE(r && r->status == 200);
  std::vector<std::string> wheres;
  std::string lastState;
  for (const auto& p : json::Json::parse(r->body)) {
    wheres.push_back(p.value("where", ""));
    lastState = p.value("state", "");
  }
  auto has = [&](const std::string& w) { return std::ranges::find(wheres, w) != wheres.end(); };
  EXPECT_TRUE(has("LAN world")) << r->body;
  EXPECT_TRUE(has("Singleplayer: New World")) << joined(wheres);
  EXPECT_FALSE(has("big.example")) << joined(wheres);
  // After the game ends, the last presence is the launcher again.
  EXPECT_EQ(lastState, "launcher");
}

// Quit with a game running ends the game within 5 seconds and never shows the window again.
TEST_F(PlayWorld, QuittingTheLauncherEndsItsGame) {
  behave(R"({"steps":[{"delayMs":60000}],"exitCode":0})");
  ASSERT_TRUE(c->act(R"({"type":"launch"})"));
  for (int i = 0; i < 12000 && !gameRunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(gameRunning());
  auto t0 = std::chrono::steady_clock::now();
  c->app->Quit();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_FALSE(gameRunning());
  EXPECT_EQ(window.shows, 0); // the window goes away with the launcher; nothing to show
}

} // namespace
} // namespace fy

namespace fy {
namespace {

// The client pack in the core: the start-up check announces the published version, and an install of
// the client puts the pack in place and clears the announcement.
struct PackCore {
  // The pack fields come from DELETE /_world/pack, which answers the manifest URL, the public key
  // and the files with their SHA-256 sums.
  testing::WorldProcess world;
  json::Json pack;
  PackCore() {
    if (world.ready()) pack = world.control("DELETE", "/_world/pack");
  }
  // Without the public key, pack.json is accepted unsigned, as the logged line below says.
  Config config(bool signedPack) {
    Config cfg;
    cfg.clientPack.manifestUrl = pack["manifestUrl"];
    if (signedPack) cfg.clientPack.publicKey = pack["publicKey"];
    return cfg;
  }
  // Counts world log requests under /client-pack/, so a test can tell whether the core asked for
  // the pack.
  int packRequests() {
    int n = 0;
    for (const auto& r : world.log())
      if (r["path"].get<std::string>().starts_with("/client-pack/")) ++n;
    return n;
  }
};

json::OJson packView(Core& c) {
  return c.app->Snapshot(false)["game"]["pack"];
}

// True as soon as done() holds, checked for up to 1000 × 10 ms = 10 s.
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The installed version is read at start, not at construction, and the published one is announced
// in the background; the unsigned warning is logged once.
TEST(PackCheck, StartAnnouncesThePublishedPackAndSaysOnceWhenItIsUnsigned) {
  PackCore w;
  ASSERT_TRUE(w.world.ready());
  const std::string unsignedLine =
      "client pack: no clientPack.publicKey is configured, so pack.json is accepted without a signature";
  for (bool signedPack : {true, false}) {
    SCOPED_TRACE(signedPack ? "signed" : "unsigned");
    // The installed version is read at start.
    Core c(w.config(signedPack), [&](const std::filesystem::path& root) {
      std::filesystem::create_directories(root / "clientpack");
      if (signedPack) {
        // Only the signed run has an installed state, so its version reads 0.9.0 and the unsigned
        // one stays empty.
        ASSERT_TRUE(writeFile(root / "clientpack/state.json",
                              R"({"version": "0.9.0", "files": {"mods/a.jar": "00"}})"));
      }
    });
    EXPECT_EQ(packView(c), (json::OJson{{"enabled", true}, {"version", ""}, {"available", ""}}));
    c.start();
    EXPECT_TRUE(waitFor([&] { return packView(c)["available"] == "1.0.0"; })) << packView(c).dump();
    EXPECT_EQ(packView(c)["version"], signedPack ? "0.9.0" : "");
    auto lines = c.app->logTail(800);
    EXPECT_EQ(std::ranges::count(lines, unsignedLine), signedPack ? 0 : 1);
  }

  // A check that fails says nothing, and a launcher without a pack asks for none.
  w.world.rules(R"([{"path": "/client-pack/pack.json", "status": 503}])");
  w.world.control("DELETE", "/_world/log");
  {
    Core c(w.config(true));
    c.start();
    EXPECT_TRUE(waitFor([&] { return w.packRequests() > 0; }));
    c.drain(std::chrono::milliseconds(200));
    EXPECT_EQ(packView(c)["available"], "");
    EXPECT_EQ(c.app->statusCopy().kind, "info");
  }
  w.world.control("DELETE", "/_world/log");
  {
    Core c;
    c.start();
    EXPECT_EQ(packView(c)["enabled"], false);
  }
  EXPECT_EQ(w.packRequests(), 0);
}

// The install task also puts the announced pack in place: each file's SHA-256 matches the
// manifest, the version becomes 1.0.0, the announcement clears, and the pack's own stage is
// reported.
TEST(PackCheck, InstallingTheClientPutsThePackInPlace) {
  PackCore w;
  ASSERT_TRUE(w.world.ready());
  auto ep = loadEndpointsFile(w.world.endpointsFile());
  ASSERT_TRUE(ep) << ep.error().text;
  setEndpoints(*ep);
  Config cfg = w.config(true);
  cfg.forgeUniversalUrl =
      (*ep)["forgeMaven"] +
      "/net/minecraftforge/forge/1.8.9-11.15.1.2318-1.8.9/forge-1.8.9-11.15.1.2318-1.8.9-universal.jar";
  Core c(cfg);
  c.start();
  ASSERT_TRUE(waitFor([&] { return packView(c)["available"] == "1.0.0"; }));
  ASSERT_TRUE(c.act(R"({"type":"installClient"})"));
  waitFor([&] { return c.app->BusyLabel().empty(); });
  setEndpoints(defaultEndpoints());
  EXPECT_EQ(c.app->statusCopy().text, "Client is installed and up to date.");
  EXPECT_EQ(packView(c), (json::OJson{{"enabled", true}, {"version", "1.0.0"}, {"available", ""}}));
  std::map<std::string, std::string> files = w.pack["files"];
  for (const auto& [path, sum] : files)
    EXPECT_EQ(digestFileHex(Digest::SHA256, c.root() / path).value_or(""), sum) << path;
  std::set<std::string> stages;
  for (const auto& e : c.drain())
    if (e.name == "progress") stages.insert(json::OJson::parse(e.data)["stage"].get<std::string>());
  EXPECT_TRUE(stages.contains("Installing client pack 1.0.0"));
}

} // namespace
} // namespace fy
