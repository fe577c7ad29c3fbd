#include "service/webapp.h"

#include "content/optifine.h"
#include "install/client.h"
#include "install/launch.h"

#include "util/text.h"
#include "util/url.h"

namespace fy {

WebApp::WebApp(Platform& os, Config cfg, std::string settingsMessage)
    : os_(os), cfg_(std::move(cfg)), root_(cfg_.GameRoot()), inst_(NewInstaller(root_, cfg_)),
      popular(choosePopularList(cfg_)) {
  status = {"info", "Ready."};
  auto loaded = loadSettingsChecked(root_);
  settings = std::move(loaded.settings);
  keepSettingsFile_ = loaded.keepFile;
  configCheck_ = configCheck();
  if (!configCheck_.Problem.empty()) status = {"err", configCheck_.Problem};
  // A damaged settings file wins over a configuration problem, whichever load noticed it.
  if (!settingsMessage.empty()) status = {"err", settingsMessage};
  if (!loaded.message.empty()) status = {"err", loaded.message};
  memMB = os_.TotalMemoryMB();
  applyMemoryCeiling(settings, memoryCeilingMB(memMB));
  inst_.progress = [this](const std::string& stage, int64_t done, int64_t total) {
    onProgress(stage, done, total);
  };
  // The installer's one-line notes (the pack kept an edited file, restored others) join the log the page
  // shows.
  inst_.log = [this](const std::string& line) { appendLog({line}, false); };
  installed = Installed(inst_);
  // The panel is empty until the widget is read, except for the invite the community configured.
  discord.invite = isWebURL(cfg_.discord) ? cfg_.discord : "";
  makeHub();
}

WebApp::~WebApp() {
  Quit();
}

void WebApp::SetWindow(WindowControl* w) {
  window_ = w ? w : &noWindow_;
}
void WebApp::SetNotifier(Notifier* n) {
  notifier_ = n;
}

void WebApp::SetJavaSearch(JavaRoots roots) {
  std::lock_guard lock(mu);
  javaRoots_ = std::move(roots);
}

JavaRoots WebApp::javaSearchRoots() {
  {
    std::lock_guard lock(mu);
    if (javaRoots_) return *javaRoots_;
  }
  return systemJavaRoots(); // looks through PATH: outside the lock
}

void WebApp::Start() {
  // The loops of features that have not arrived yet (feeds, site configuration) are simply not
  // started: the page shows no data rather than made-up data.
  pusher = std::jthread([this](std::stop_token st) { pushLoop(st); });
  optiFineAtStart();
  searchJava(false);
  checkPackAtStart();
  inBackground([this](std::stop_token st) { pingLoop(st); });
  bool importPacks;
  {
    std::lock_guard lock(mu);
    importPacks = settings.importResourcePacks;
  }
  if (importPacks) inBackground([this](std::stop_token) { importPacksAtStart(); });
  hub_->Start();
}

// At start a failed search keeps what is known; asked for by the player it replaces it, and says so.
void WebApp::searchJava(bool announce) {
  inBackground([this, announce](std::stop_token stop) {
    std::string configured;
    uint64_t installs;
    {
      std::lock_guard lock(mu);
      configured = settings.javaPath;
      installs = javaInstalls;
    }
    // Quitting must not wait for every remaining probe.
    auto found = FindJava8(root_, configured, javaSearchRoots(), kJavaProbeLimit, stop);
    if (!found && found.error().is(ErrorKind::Canceled)) return;
    {
      std::lock_guard lock(mu);
      // A runtime installed meanwhile is newer news than this search (which may have looked mid-swap).
      if (javaInstalls != installs) return;
      javaSeen = true;
      if (found)
        java = *found;
      else if (announce)
        java = {};
    }
    if (announce) {
      if (found)
        toast("ok", "Using Java " + found->Version);
      else
        toast("err", "Java 8 not found \u2014 press Install to download it.");
    }
    changed();
  });
}

void WebApp::redetectJava() {
  searchJava(true);
}

Result<> WebApp::installClientWork(std::stop_token stop) {
  FY_CHECK(InstallClient(inst_, stop));
  FY_CHECK(prepareFiles(stop));
  std::string jar = OptiFineJar(inst_).name;
  {
    std::lock_guard lock(mu);
    installed = true;
    prepared = true;
    optifine = jar;
  }
  setStatus("ok", "Client is installed and up to date.");
  return {};
}

Result<> WebApp::installJavaWork(std::stop_token stop) {
  JavaInfo info = FY_TRY(InstallJava(inst_, stop));
  {
    std::lock_guard lock(mu);
    java = info;
    javaSeen = true;
    ++javaInstalls;
    // A broken custom path must not stay in force over the runtime just installed.
    settings.javaPath.clear();
    FY_CHECK(saveLocked());
  }
  setStatus("ok", "Java " + info.Version + " installed.");
  return {};
}

void WebApp::Quit() {
  std::jthread t;
  std::stop_source c(std::nostopstate);
  {
    std::lock_guard lock(mu);
    // Under mu, so no task can start between here and the join below.
    closing = true;
    c = cancel;
    t = std::move(task);
  }
  // Stop callbacks run inside request_stop; they must not find mu held.
  quit_.request_stop();
  if (c.stop_possible()) c.request_stop();
  pushCv.notify_all();
  events_.WakeAll();
  // Every thread that can touch the window, the notifier or the installer ends before this returns: the
  // caller tears those down next.
  if (t.joinable()) t.join();
  if (hub_) hub_->Stop();
  background.close();
  // The game ends with its launcher. A start that was under way when the task was cancelled may have
  // started one that no watcher follows.
  if (StopGame())
    for (int i = 0; i < 300 && gameRunning(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pusher.request_stop();
  pushCv.notify_all();
  if (pusher.joinable()) pusher.join();
}

void WebApp::inBackground(std::function<void(std::stop_token)> fn) {
  if (quit_.stop_requested()) return;
  // Quitting stops a job at once, before Quit comes to join it.
  background.start([fn = std::move(fn), quit = quit_.get_token()](std::stop_token st) {
    EitherStop both(st, quit);
    fn(both.token());
  });
}

Result<> WebApp::runTask(const std::string& label, Work work) {
  std::jthread previous;
  std::stop_source source;
  {
    std::lock_guard lock(mu);
    if (closing) return fail("the launcher is closing");
    if (busy) return fail(kBusyError, ErrorKind::Busy);
    busy = true;
    busyLabel = label;
    cancel = source;
    crash.reset();
    status = {"info", label + "\u2026"};
    previous = std::move(task); // finished: it cleared busy before ending
    // Stored in the same critical section that set busy: the worker needs mu to end, so a task that ends
    // at once cannot let another runTask store its thread first and be joined under the lock.
    task = std::jthread([this, work = std::move(work), source](std::stop_token) mutable {
      finishTask(work(source.get_token()), source);
    });
  }
  if (previous.joinable()) previous.join();
  changed();
  return {};
}

void WebApp::finishTask(Result<> r, std::stop_source source) {
  bool canceled = !r && (r.error().is(ErrorKind::Canceled) || source.get_token().stop_requested());
  source.request_stop();
  {
    std::lock_guard lock(mu);
    busy = false;
    cancel = std::stop_source(std::nostopstate);
    if (!r) {
      if (canceled) {
        status = {"info", "Cancelled."};
        crash.reset();
      } else {
        status = {"err", r.error().text};
      }
    }
  }
  if (!r && !canceled) toast("err", r.error().text);
  changed();
}

void WebApp::Cancel() {
  std::stop_source c(std::nostopstate);
  {
    std::lock_guard lock(mu);
    if (busy) c = cancel;
  }
  if (c.stop_possible()) c.request_stop();
}

std::string WebApp::BusyLabel() {
  std::lock_guard lock(mu);
  if (!busy) return {};
  return busyLabel.empty() ? "The current task" : busyLabel;
}

bool WebApp::Playing() {
  std::lock_guard lock(mu);
  return running || starting;
}

Result<> WebApp::notWhilePlaying() {
  if (Playing()) return fail(kPlayingError);
  return {};
}

Result<> WebApp::beginFileWrites() {
  std::lock_guard lock(mu);
  if (running || starting) return fail("close Minecraft first");
  ++writing;
  return {};
}

void WebApp::endFileWrites() {
  std::lock_guard lock(mu);
  if (writing > 0) --writing;
}

Result<> WebApp::markStarting() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (writing == 0) {
        starting = true;
        return {};
      }
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("settings are still being saved \u2014 try again in a moment");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

void WebApp::clearStarting() {
  std::lock_guard lock(mu);
  starting = false;
}

namespace {
std::string shortStage(const std::string& stage) {
  if (stage.find("Java") != std::string::npos) return "Installing Java";
  if (stage.find("Checking") != std::string::npos) return "Checking files";
  for (const char* w : {"Downloading", "Fetching", "Installing"})
    if (stage.find(w) != std::string::npos) return "Installing";
  return stage;
}
} // namespace

void WebApp::onProgress(const std::string& stage, int64_t done, int64_t total) {
  {
    std::lock_guard lock(progMu);
    auto now = std::chrono::steady_clock::now();
    if (done != 0 && done != total && now - progLast < std::chrono::milliseconds(80)) return;
    progLast = now;
  }
  {
    std::lock_guard lock(mu);
    if (busy && !stage.empty()) busyLabel = shortStage(stage);
  }
  json::OJson p = json::OJson::object();
  p["stage"] = stage;
  p["done"] = done;
  p["total"] = total;
  p["bytes"] = stage.starts_with("Downloading Java");
  events_.Publish("progress", p);
}

void WebApp::setStatus(const std::string& kind, const std::string& text) {
  {
    std::lock_guard lock(mu);
    status = {kind, text};
    if (kind != "err") crash.reset();
  }
  changed();
}

void WebApp::notify(const std::string& title, const std::string& text) {
  Notifier* n = notifier_;
  if (!n) return;
  n->Notify(cut(cleanActivityText(title), 63), cut(cleanActivityText(text), 200));
}

void WebApp::toast(const std::string& kind, const std::string& text, std::optional<json::OJson> undo) {
  json::OJson t = json::OJson::object();
  t["kind"] = kind;
  t["text"] = text;
  if (undo) t["undo"] = *undo;
  events_.Publish("toast", t);
}

std::string closeActionOf(const std::string& stored) {
  return stored == "background" || stored == "quit" ? stored : "";
}

std::string WebApp::CloseAction() {
  std::lock_guard lock(mu);
  return closeActionOf(settings.closeAction);
}

Result<> WebApp::SetCloseAction(const std::string& value) {
  Result<> r;
  {
    std::lock_guard lock(mu);
    settings.closeAction = closeActionOf(value);
    r = saveLocked();
  }
  changed();
  return r;
}

void WebApp::OpenLink(const std::string& action, const std::string& view) {
  if (action == "open") return; // only brings the window forward
  DeepLink l{action, action == "view" ? view : ""};
  {
    std::lock_guard lock(mu);
    pendingLink = l;
  }
  events_.Publish("link", json::encodeValue(l));
}

std::optional<DeepLink> WebApp::takeLink() {
  std::lock_guard lock(mu);
  auto l = std::move(pendingLink);
  pendingLink.reset();
  return l;
}

void WebApp::changed() {
  {
    std::lock_guard lock(pushMu);
    if (pushScheduled) return;
    pushScheduled = true;
  }
  pushCv.notify_all();
}

void WebApp::pushLoop(std::stop_token st) {
  std::unique_lock lock(pushMu);
  while (!st.stop_requested()) {
    pushCv.wait(lock, st, [&] { return pushScheduled; });
    if (st.stop_requested()) return;
    // Every change within 60 ms of the first one rides on the same push.
    pushCv.wait_for(lock, st, std::chrono::milliseconds(60), [] { return false; });
    if (st.stop_requested()) return;
    pushScheduled = false;
    lock.unlock();
    // The thread's edge: a snapshot that cannot be built this time must not end the process; the next
    // change tries again.
    try {
      events_.Publish("state", Snapshot(false));
    } catch (const std::exception&) {
    }
    lock.lock();
  }
}

int WebApp::ramCeiling() const {
  return memoryCeilingMB(memMB);
}

Settings WebApp::settingsCopy() {
  std::lock_guard lock(mu);
  return settings;
}

statusView WebApp::statusCopy() {
  std::lock_guard lock(mu);
  return status;
}

Result<> WebApp::saveLocked() {
  if (keepSettingsFile_)
    return fail("your settings file couldn't be read, so changes aren't saved this time");
  return SaveSettings(root_, settings);
}

std::string actionReq::idString() const {
  if (!id) return {};
  if (id->is_string()) return id->get<std::string>();
  std::string raw = id->dump();
  size_t b = 0, e = raw.size();
  while (b < e && raw[b] == '"')
    ++b;
  while (e > b && raw[e - 1] == '"')
    --e;
  return raw.substr(b, e - b);
}

int64_t actionReq::idInt() const {
  if (id && id->is_number_integer()) return id->get<int64_t>();
  std::string s = idString();
  if (s.empty()) return 0;
  int64_t v = 0;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    if (v > (INT64_MAX - (s[i] - '0')) / 10) return 0;
    v = v * 10 + (s[i] - '0');
  }
  return s[0] == '-' ? -v : v;
}

} // namespace fy
