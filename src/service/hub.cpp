// The Hub client inside the application core: the core's side of its host interface, the Hub actions and the
// friends view of the snapshot.
#include "hub/hubclient.h"
#include "service/webapp.h"

#include "util/crypto.h"
#include "util/encoding.h"
#include "util/text.h"

#include <re2/re2.h>

namespace fy {

// Forwards the Hub client's host calls to the app: notices, toasts and events go to its own
// methods, and settings are read and written under the app's lock.
class WebAppHub final : public HubHost {
public:
  explicit WebAppHub(WebApp& a) : a_(a) {}
  void changed() override { a_.changed(); }
  void notify(const std::string& title, const std::string& text) override { a_.notify(title, text); }
  void toast(const std::string& kind, const std::string& text) override { a_.toast(kind, text); }
  void publish(const std::string& event, const json::OJson& data) override {
    a_.events().Publish(event, data);
  }
  Result<> editSettings(const std::function<bool(Settings&)>& edit) override {
    std::lock_guard lock(a_.mu);
    // The edit runs under the app's lock; returning false leaves settings unsaved and still
    // reports success.
    if (!edit(a_.settings)) return {};
    return a_.saveLocked();
  }
  Settings settingsCopy() override { return a_.settingsCopy(); }
  std::string launcherID() override {
    // A stored id is kept only when it is exactly 32 lowercase hex digits; otherwise 16 random
    // bytes become a new one of that form.
    static const RE2 idRE("^[0-9a-f]{32}$");
    std::lock_guard lock(a_.mu);
    if (RE2::FullMatch(a_.settings.launcherId, idRE)) return a_.settings.launcherId;
    std::string raw = randomBytes(16);
    // Too few random bytes gives an empty id and stores nothing.
    if (raw.size() != 16) return {};
    a_.settings.launcherId = hexEncode(raw);
    (void)a_.saveLocked();
    return a_.settings.launcherId;
  }
  std::string serverName() override { return a_.cfg().name; }
  std::filesystem::path gameRoot() override { return a_.root(); }
  std::stop_token quitToken() override { return a_.QuitToken(); }

private:
  WebApp& a_;
};

void WebApp::makeHub() {
  // The host is made first because the client is given a reference to it.
  hubHost_ = std::make_unique<WebAppHub>(*this);
  hub_ = std::make_unique<HubClient>(cfg_.hub.url, cfg_.hub.pin, *hubHost_);
}

json::OJson WebApp::friendsSnapshot() {
  return friendsJSON(hub_->View());
}

Result<ActionReply> WebApp::hubAction(const actionReq& r) {
  // Each Hub action is chosen by the request type; any other type fails, naming it.
  if (r.type == "hub.link") {
    FY_CHECK(hub_->Link(r.code));
    toast("ok", "Linked! Friends, messages and support are live.");
  } else if (r.type == "hub.unlink") {
    FY_CHECK(hub_->Unlink());
  } else if (r.type == "hub.retry") {
    // Without a Hub there is no connection to try again.
    if (!hub_->configured()) return fail(kHubNotSetUp);
    hub_->Wake();
    toast("info", "Trying the Ferrowynd Hub again\u2026");
  } else if (r.type == "hub.trustKey") {
    auto pin = hub_->TrustKey(r.text);
    if (!pin) return fail(pin.error());
    toast("ok", "New Hub key confirmed. Reconnecting\u2026");
  } else {
    return fail("unknown action " + quote(r.type));
  }
  return ActionReply{};
}

} // namespace fy
