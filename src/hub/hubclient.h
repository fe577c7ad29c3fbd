// The launcher's side of the community's Hub: one pinned connection, the one request function every Hub
// call goes through, linking, the account state, the live event stream and the player's presence.
#pragma once
#include "startup/settings.h"
#include "util/error.h"
#include "util/http.h"
#include "util/jobs.h"
#include "util/json.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fy {

// What the client needs of the application core; the core implements it.
class HubHost {
public:
  virtual ~HubHost() = default;
  virtual void changed() = 0;
  virtual void notify(const std::string& title, const std::string& text) = 0;
  virtual void toast(const std::string& kind, const std::string& text) = 0;
  virtual void publish(const std::string& event, const json::OJson& data) = 0;
  // Runs `edit` on the live settings under the core's main lock and saves them when it returns true.
  virtual Result<> editSettings(const std::function<bool(Settings&)>& edit) = 0;
  virtual Settings settingsCopy() = 0;
  // The random identifier of this installation ("" when none could be made).
  virtual std::string launcherID() = 0;
  virtual std::string serverName() = 0;
  virtual std::filesystem::path gameRoot() = 0;
  virtual std::stop_token quitToken() = 0;
};

inline constexpr const char* kHubNotSetUp = "the Ferrowynd Hub isn't set up for this launcher";
inline constexpr const char* kHubOffline =
    "can't reach the Ferrowynd server right now (it may be offline or restarting, or your internet is down). "
    "This works again when it's back";
inline constexpr const char* kHubKeyChanged =
    "the Hub's security key changed, so the launcher won't connect to it";
inline constexpr const char* kHubExpired =
    "Your link to the Ferrowynd Hub expired. Type /link in game to link again.";
inline constexpr const char* kHubRedirect = "the Hub may not redirect";
inline constexpr const char* kHubInvalidReply = "the Hub sent an invalid reply";
inline constexpr const char* kHubBadAddress = "The Hub address must start with https://";
inline constexpr const char* kHubBadPin =
    "the Hub \"pin\" in ferrowynd-config.json isn't a valid sha256/\u2026 key pin";

// "sha256/" or bare standard Base64 of 32 bytes; the bytes.
Result<std::array<unsigned char, 32>> parsePin(std::string_view text);
std::string pinText(const std::array<unsigned char, 32>& bytes);
// The pin of a DER certificate: SHA-256 over its SubjectPublicKeyInfo.
Result<std::array<unsigned char, 32>> spkiDigest(std::string_view certDer);
// The override applies only to the very address and pin it was accepted against.
std::string effectivePin(const std::string& url, const std::string& pin,
                         const std::optional<HubKeyOverride>& o);
// The player-facing form of a transport failure, by its kind; other errors pass unchanged.
Error friendlyHubErr(const Error& e, const std::string& base);
// Offline, 429 and 5xx.
bool retryable(const Error& e);
// The wait after a connection attempt: 2 s after a normal end, doubling after failures up to 64 s.
std::chrono::milliseconds nextBackoff(std::chrono::milliseconds current, bool normalEnd,
                                      std::chrono::milliseconds start);
// A token the Hub hands out goes into a header: visible ASCII only, 4,096 at most.
bool validHubToken(std::string_view token, size_t minLength);

struct FriendView {
  std::string name, status, where;
};

struct hubView {
  bool configured = false, connected = false, linked = false;
  std::string user;
  bool staff = false, unlocked = false;
  std::string error, url;
  bool keyChanged = false, checking = false, offline = false, saved = false;
  std::string savedAt;
  int pending = 0;
  bool relay = false, relayOn = false;
  std::string relayErr;
};

struct friendsView {
  hubView hub;
  std::vector<FriendView> list;
  std::vector<std::string> incoming, outgoing;
  std::map<std::string, int> unread;
};
json::OJson friendsJSON(const friendsView& v);

// The wire record of the account state (GET /v1/state).
struct hubState {
  std::string name;
  bool staff = false, unlocked = false;
  std::vector<json::Json> friends;
  std::vector<json::Json> incoming, outgoing, blocked;
  std::map<std::string, json::Json> unread;
  bool dmFriendsOnly = false, adFree = false, hideOnline = false;
  std::optional<bool> allowRequests;
  std::string visibility, mutedUntil;
  bool owner = false, ownerSetup = false;
};
template <class V> void fyFields(V& v, hubState& s) {
  v("name", s.name);
  v("staff", s.staff);
  v("unlocked", s.unlocked);
  v("friends", s.friends);
  v("incoming", s.incoming);
  v("outgoing", s.outgoing);
  v("unread", s.unread);
  v("blocked", s.blocked);
  v("dmFriendsOnly", s.dmFriendsOnly);
  v("adFree", s.adFree);
  v("hideOnline", s.hideOnline);
  v("allowRequests", s.allowRequests);
  v("visibility", s.visibility);
  v("mutedUntil", s.mutedUntil);
  v("owner", s.owner);
  v("ownerSetup", s.ownerSetup);
}

// The waits of the background work; tests shorten them.
struct HubTimings {
  std::chrono::milliseconds backoffStart{2000};
  std::chrono::milliseconds afterEnd{1000};
  std::chrono::milliseconds unlinkedWait{30000};
  std::chrono::milliseconds streamOpen{30000};
  std::chrono::milliseconds streamIdle{75000};
  std::chrono::milliseconds presence{60000};
  std::chrono::milliseconds hello{60000};
};

class HubClient {
public:
  // Never fails: an unusable address or pin leaves the Hub unconfigured with its reason in `err`.
  HubClient(std::string url, std::string pin, HubHost& host);
  ~HubClient();
  HubClient(const HubClient&) = delete;
  HubClient& operator=(const HubClient&) = delete;

  HubTimings timings; // set before Start

  // Restores the session and starts the connection and hello loops; once only, nothing when unconfigured.
  void Start();
  // Ends and joins the background work (also done by the destructor).
  void Stop();

  Result<> Link(std::string_view code);
  Result<> Unlink();
  Result<std::string> TrustKey(std::string_view pasted);
  // Cuts the connection loop's wait short.
  void Wake();

  // The launch flow's reports; safe from any thread.
  void SetPlaying(bool playing);
  void SetActivity(std::string_view text);
  void ServerSample(const std::vector<std::string>& names);

  friendsView View();
  bool linked();
  Result<> needLink();
  bool knownOffline();
  bool configured() const { return !base_.empty(); }
  std::string currentPin();

  // The one request to the Hub. `body` is sent as JSON; `out` receives the decoded reply.
  Result<> callH(std::stop_token stop, std::chrono::milliseconds deadline, const std::string& method,
                 const std::string& path, const std::optional<json::OJson>& body, json::Json* out, bool auth,
                 const http::Headers& headers = {});

  Result<> refresh(std::stop_token stop);
  void applyState(const hubState& s);
  void dropSession(const std::string& message);

private:
  enum class End { Normal, Failure };

  struct Key {
    bool pinned = false;
    std::mutex mu;
    std::string pin;
    std::array<unsigned char, 32> want{};
    bool seen = false;
    bool verify(const http::CertInfo& info);
    void set(const std::string& pin, const std::array<unsigned char, 32>& bytes);
  };

  http::ClientOptions clientOptions(std::chrono::milliseconds timeout);
  void loop(std::stop_token stop);
  void helloLoop(std::stop_token stop);
  End connectOnce(std::stop_token stop);
  End follow(std::stop_token stop);
  void handleEvent(std::stop_token stop, const std::string& name, const std::string& data);
  void presence(std::stop_token stop);
  void presenceInBackground();
  void setOnline(int64_t count);
  void setStateLocked(const hubState& s);
  // Waits for the time, a wake or the end; false at the end.
  bool waitWake(std::stop_token stop, std::chrono::milliseconds d);
  Result<> probeHubKey(std::stop_token stop, const std::string& pin,
                       const std::array<unsigned char, 32>& want);
  std::stop_token stopToken() { return stop_.get_token(); }

  const std::string cfgURL_, cfgPin_;
  HubHost& host_;
  std::string base_;
  Key key_;
  std::unique_ptr<http::Client> http_, sse_;

  std::mutex mu;
  std::condition_variable_any wakeCv;
  bool wakeFlag = false;
  std::string token, user;
  bool staff = false, unlocked = false;
  bool connected = false, attempted = false;
  std::string err;
  // Why the session ended; shown while no connection error is, until the next link, so a check that
  // succeeds right after does not wipe the explanation.
  std::string ended;
  std::vector<FriendView> friends;
  std::vector<std::string> incoming, outgoing, blocked;
  std::map<std::string, int> unread;
  std::set<std::string> sample;
  bool playing = false;
  std::string activity;
  bool started = false, syncedOnce = false, accountLoaded = false;
  int64_t online = 0;
  std::chrono::system_clock::time_point onlineAt{};
  bool dmFriendsOnly = false, hideOnline = false, allowRequests = true, adFree = false;
  std::string visibility = "friends", mutedUntil;
  bool isOwner = false, ownerSetup = false;
  std::string ownerTok;

  // The loop's own failures must back off rather than wake the loop: only other callers' failures wake it.
  std::atomic<std::thread::id> loopThread_{};
  std::stop_source stop_;
  std::optional<std::stop_callback<std::function<void()>>> quitLink_;
  std::jthread loop_, hello_;
  Jobs background_; // presence sends
};

} // namespace fy
