// The application core of the web mode: the one owner of the launcher's live state. The web server and the
// desktop shell only talk to it.
#pragma once
#include "content/mods.h"
#include "content/pack.h"
#include "hub/hubclient.h"
#include "install/crashreport.h"
#include "install/download.h"
#include "install/java.h"
#include "install/launch.h"
#include "platform/platform.h"
#include "servers/ping.h"
#include "service/eventhub.h"
#include "startup/config.h"
#include "startup/deeplink.h"
#include "startup/settings.h"
#include "util/error.h"
#include "util/jobs.h"
#include "util/json.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace fy {

struct statusView {
  std::string kind; // "info", "ok" or "err"
  std::string text;
};

struct pingSample {
  int64_t at = 0;
  int ms = -1;
  int players = 0;
};

// The Discord panel. Until the widget has been read it holds only the configured invite.
struct DiscordMember {
  std::string name, avatar, status, game;
  bool muted = false, deafened = false, streaming = false;
};
struct DiscordChannel {
  std::string id, name;
  std::vector<DiscordMember> members;
};
struct DiscordView {
  bool configured = false;
  std::string invite, name;
  int online = 0;
  std::vector<DiscordChannel> channels;
  std::vector<DiscordMember> members;
  std::string error, updated;
};

// The screenshot gallery entry.
struct shotView {
  std::string name, url, time;
  int64_t size = 0;
};

// The window that does nothing, until the desktop shell installs the real one.
class noWindow : public WindowControl {
public:
  void Hide() override {}
  void Show() override {}
};

using ActionReply = std::map<std::string, json::OJson>;

struct actionReq {
  std::string type;
  std::optional<json::Json> id;
  std::string name, with, to, text, url, which, address, code, join, priority;
  std::optional<bool> enabled;
  std::vector<std::string> ids;
  std::optional<json::Json> patch;

  std::string idString() const;
  int64_t idInt() const;
};
template <class V> void fyFields(V& v, actionReq& r) {
  v("type", r.type);
  v("id", r.id);
  v("name", r.name);
  v("with", r.with);
  v("to", r.to);
  v("text", r.text);
  v("url", r.url);
  v("which", r.which);
  v("address", r.address);
  v("code", r.code);
  v("join", r.join);
  v("priority", r.priority);
  v("enabled", r.enabled);
  v("ids", r.ids);
  v("patch", r.patch);
}

inline constexpr const char* kBusyError = "the launcher is busy \u2014 wait for the current task to finish";
inline constexpr const char* kPlayingError = "close Minecraft first \u2014 it's using these files";
inline constexpr const char* kModsGuardError =
    "close Minecraft first \u2014 mods can't change while the game is running";
inline constexpr const char* kNotYetError = "this feature isn't available yet";
// The classic interface is not part of this build: choosing it starts this one instead, and says so.
inline constexpr bool kClassicAvailable = false;
inline constexpr const char* kClassicMissing = "the classic interface isn't available in this version yet";
inline constexpr const char* kClassicNote =
    "The classic interface isn't available in this version yet, so the launcher uses this window.";

class WebApp {
public:
  // `settingsMessage` carries a damaged-settings message from the process entry's earlier load.
  WebApp(Platform& os, Config cfg, std::string settingsMessage = {});
  ~WebApp();
  WebApp(const WebApp&) = delete;
  WebApp& operator=(const WebApp&) = delete;

  // Installed before Start.
  void SetWindow(WindowControl* w);
  void SetNotifier(Notifier* n);

  // Where the Java search looks: the machine's own places unless a test points it elsewhere before Start.
  void SetJavaSearch(JavaRoots roots);

  void Start();
  // Stops the launcher's own work: refuses new tasks, cancels the running one and joins it, every background
  // job and the state push. Called by the process entry's thread, never from a task.
  void Quit();
  bool Done() const { return quit_.stop_requested(); }
  std::stop_token QuitToken() const { return quit_.get_token(); }

  // The task runner: one long task at a time, cancellable.
  using Work = std::function<Result<>(std::stop_token)>;
  Result<> runTask(const std::string& label, Work work);
  void Cancel();
  std::string BusyLabel();
  bool Playing();
  Result<> notWhilePlaying();

  // Writers of the game's option files (settings sync, the import from the stock game) against a game start:
  // a writer is refused while the game runs or starts, and a start waits until no writer is left.
  Result<> beginFileWrites();
  void endFileWrites();
  // Marks the game as starting once no writer is left, waiting up to 20 seconds; `clearStarting` when the
  // start ends without a running game.
  Result<> markStarting();
  void clearStarting();

  void onProgress(const std::string& stage, int64_t done, int64_t total);
  void setStatus(const std::string& kind, const std::string& text);
  // The game's crash found after it ended: the status says so with the summary, and the report is kept for
  // the crash view, copyCrash and support tickets until the next status that is not an error.
  void recordCrash(CrashInfo info);
  void notify(const std::string& title, const std::string& text);
  void toast(const std::string& kind, const std::string& text,
             std::optional<json::OJson> undo = std::nullopt);

  std::string CloseAction();
  Result<> SetCloseAction(const std::string& value);

  // Deep links waiting for the page.
  void OpenLink(const std::string& action, const std::string& view);
  std::optional<DeepLink> takeLink();

  // Requests one coalesced state push to every page.
  void changed();
  json::OJson Snapshot(bool withLog);
  // The game's last lines: those of this run, else the last game's log file.
  std::vector<std::string> logTail(size_t n);

  Result<ActionReply> Action(const actionReq& req);

  // Play: starts the game, joining `join` ("" for none, "featured", "popular:<id>" or a saved server's id).
  Result<> Launch(const std::string& join);
  void setBusyLabel(const std::string& label);
  // How often the game session's watchers look, and how long they wait; tests shorten them.
  struct SessionTimes {
    std::chrono::milliseconds logTick{400}, activityTick{4000}, startLimit{90000}, afterStart{1500},
        exitGrace{300}, earlyExit{20000};
  };
  void SetSessionTimes(SessionTimes t);

  // The game client as a task's work: installed, then marked ready to start.
  Result<> installClientWork(std::stop_token stop);
  // The client files checked before a start or after an install (the configured mods, then the client pack
  // when one is configured), with the pack version now in place recorded (service/pack.cpp).
  Result<PackResult> prepareFiles(std::stop_token stop);
  // The Java runtime: the download as a task's work, and a search in the background that says what it found.
  Result<> installJavaWork(std::stop_token stop);
  void redetectJava();

  // Player settings, profiles and saved servers.
  Result<> applySettings(const json::Json& patch);
  Result<> profileAdd(const std::string& name);
  Result<> profileRemove(const std::string& name);
  Result<> profileSelect(const std::string& name);
  Result<> serverAdd(const std::string& name, const std::string& address);
  Result<> serverRemove(const std::string& id);
  Result<> newsRead(const std::vector<std::string>& ids);
  Result<> openWhich(const std::string& which);
  // What the player copies or sends to staff about the recorded crash: a line naming the launcher, game and
  // loader versions, the summary and the report; "" without a crash.
  std::string crashText();
  std::vector<shotView> screenshots();
  // Status pings (serverping.cpp): the extra featured ping the page asks for, and a round of every server.
  void pingNow();
  void refreshServers();
  // The popular-servers directory (popular.cpp): a ping round in the background, at most one a minute
  // unless forced.
  void pingPopular(bool force);
  std::optional<std::string> serverIcon(const std::string& id);
  std::optional<PopularServer> popularByID(const std::string& id);
  Result<> setServerInterests(const std::vector<std::string>& names);
  Result<> popularAdd(const std::string& id);
  // A player's skin from the avatar service, cached for a day under launcher-ui/skins.
  Result<std::string> mojangSkin(const std::string& name);
  // The mods folder (modsactions.cpp): refused while the game runs. The upload answers the added mod's
  // display name.
  Result<> modsGuard();
  json::OJson modsSnapshot();
  Result<> modsToggle(const std::string& id, std::optional<bool> enabled);
  Result<> modsRemove(const std::string& id);
  Result<> modsRestore(const std::string& id);
  Result<std::string> uploadMod(const std::string& name, const ModSource& body);

  const Config& cfg() const { return cfg_; }
  const std::filesystem::path& root() const { return root_; }
  EventHub& events() { return events_; }
  Installer& installer() { return inst_; }
  Platform& platform() { return os_; }
  int ramCeiling() const;
  Settings settingsCopy();
  // For tests and the shell: a copy of the status line.
  statusView statusCopy();

  // OptiFine (optifine.cpp). `applyOptiFine` makes the mods folder match the player's choice unless a game
  // runs, and says whether it does; `getOptiFine` opens the download page and installs the jar once the
  // browser has saved it; `applySetup` turns the launcher's shader choice on or off before a start.
  bool applyOptiFine();
  Result<> toggleOptiFine();
  void getOptiFine();
  Result<> applySetup();
  // The mods list's switch on the OptiFine row: a toggle when the choice differs.
  Result<> setOptiFineFromMods(bool enabled);
  // The wait for a downloaded jar: how often it looks and for how long (tests shorten both).
  void SetOptiFineWatch(std::chrono::milliseconds interval, std::chrono::milliseconds limit);
  // The Hub client (hub.cpp); the launch flow reports playing and activity through it.
  HubClient& hub() { return *hub_; }
  json::OJson friendsSnapshot();
  Result<ActionReply> hubAction(const actionReq& r);

  // Game-log lines kept for the page (filled by the launch flow).
  void appendLog(const std::vector<std::string>& lines, bool reset);

private:
  friend class ActionTable;
  friend class WebAppHub;
  void makeHub();
  std::unique_ptr<HubHost> hubHost_;
  std::unique_ptr<HubClient> hub_;
  Result<> saveLocked();
  void finishTask(Result<> r, std::stop_source source);
  void pushLoop(std::stop_token st);
  json::OJson snapshotLocked(bool withLog, const json::OJson& shots);
  Result<ActionReply> runAction(const actionReq& req, bool& push);
  Result<> prepareAndStart(std::stop_token stop, const std::string& name, const std::string& host, int port);
  void startSession(const GameStart& game, const std::string& name,
                    std::shared_ptr<std::stop_source> session);
  void watchActivity(std::stop_token end, std::stop_token quit, std::chrono::milliseconds tick);
  std::vector<std::string> memoryLogTail(size_t n);
  Result<> checkFilesWork(std::stop_token stop);
  void importPacksAtStart();
  Result<> enableRequiredModsStep();
  Result<> supportTicket(const std::string& text, const std::string& priority, int64_t& ticket);

  Platform& os_;
  Config cfg_;
  std::filesystem::path root_;
  Installer inst_;
  EventHub events_;
  noWindow noWindow_;
  std::atomic<WindowControl*> window_{&noWindow_};
  std::atomic<Notifier*> notifier_{nullptr};
  std::stop_source quit_;

  std::mutex mu;
  Settings settings;
  std::optional<DeepLink> pendingLink;
  bool busy = false;
  bool closing = false; // Quit has begun: no new task
  std::string busyLabel;
  std::stop_source cancel;
  std::jthread task;
  statusView status;
  std::optional<CrashInfo> crash;
  std::string logPath;
  std::shared_ptr<std::stop_source> session_; // the running game's end signal
  SessionTimes times_;
  bool running = false, starting = false;
  int writing = 0; // writers between beginFileWrites and endFileWrites
  std::chrono::system_clock::time_point started;
  JavaInfo java;
  bool javaSeen = false;
  uint64_t javaInstalls = 0; // a search that began before an install must not overwrite its runtime
  bool installed = false;
  bool prepared = false; // the files were checked since the last start
  std::string optifine;
  bool ofWaiting = false;
  std::chrono::milliseconds ofInterval{1500}, ofLimit{std::chrono::minutes(20)};
  std::mutex ofMu; // one OptiFine file change at a time; taken before mu, never inside it
  void optiFineAtStart();
  std::string packVer, packNew;
  int64_t memMB = 0;
  ServerStatus server;
  bool serverSeen = false, serverBusy = false;
  std::deque<pingSample> pingHist;
  std::chrono::steady_clock::time_point lastPingAsk{};
  std::map<std::string, ServerStatus> pings;
  DiscordView discord;
  std::map<std::string, std::string> removed;
  ConfigCheck configCheck_;
  bool keepSettingsFile_ = false; // launcher.json could not be read nor moved aside
  bool configAsked = false;

  std::mutex progMu;
  std::chrono::steady_clock::time_point progLast{};

  std::mutex logMu;
  std::deque<std::string> logLines;

  std::mutex pushMu;
  std::condition_variable_any pushCv;
  bool pushScheduled = false;
  std::jthread pusher;

  Jobs background; // short background jobs, joined at shutdown
  void inBackground(std::function<void(std::stop_token)> fn);
  void searchJava(bool announce);
  // At start: the installed pack's version, and in the background the published one when it differs.
  void checkPackAtStart();
  void pingLoop(std::stop_token stop);
  void pingFeatured(std::stop_token stop);
  void pingAll(std::stop_token stop);
  void pingSavedInBackground(const SavedServer& s);
  void storeSavedPing(const std::string& id, ServerStatus s);
  static std::vector<PopularServer> choosePopularList(const Config& cfg);
  json::OJson popularSnapshotLocked();
  std::vector<PopularServer> popular; // fixed for the run
  std::map<std::string, ServerStatus> popPings;
  std::optional<std::chrono::system_clock::time_point> popAt; // the end of the last round
  bool popBusy = false;
  // Fixed places to search for Java (tests); without them the machine's, read again at every search, so
  // a Java put on the PATH while the launcher runs is found. Guarded by mu.
  std::optional<JavaRoots> javaRoots_;
  JavaRoots javaSearchRoots();
};

// "host" or "host:port" as players type it; the port defaults to 25565.
Result<std::pair<std::string, int>> ParseServerAddress(std::string_view text);
bool validShotName(const std::string& name);
// The stored close choice as the launcher uses it: "background", "quit", or "" for ask.
std::string closeActionOf(const std::string& stored);
std::vector<std::string> actionTypes();

// The mods list for the snapshot, listed again only when the mods folder, the loader's jar or the installed
// pack changed; and the same rows with what mod discovery recorded about their files.
std::vector<ModView> modsCached(const Installer& in);
std::vector<ModView> annotateMods(std::vector<ModView> rows,
                                  const std::map<std::string, InstalledMod>& installed);

} // namespace fy
