// The action dispatcher: every player action arrives here from the page.
#include "content/optifine.h"
#include "platform/platform.h"
#include "service/contentactions.h"
#include "service/webapp.h"

#include "install/launch.h"
#include "util/text.h"
#include "util/url.h"

#include <sys/stat.h>

namespace fy {

bool validShotName(const std::string& name);

namespace {

using Handler = std::function<Result<ActionReply>(WebApp&, const actionReq&)>;

// Every row runs its handler; atOnce only decides whether a success is followed by a state push.
struct Row {
  bool atOnce = false; // a query: replies without a state push
  Handler run;
};

// Turns a plain success into an empty reply and passes any error through unchanged.
Result<ActionReply> none(Result<> r) {
  if (!r) return fail(r.error());
  return ActionReply{};
}

// Rows whose feature arrives later answer plainly instead of pretending to work.
Result<ActionReply> notYet(WebApp&, const actionReq&) {
  return fail(kNotYetError);
}

} // namespace

// Holds the longer handlers and the table itself as static members, which reach WebApp fields such
// as root_, os_ and cfg_.
class ActionTable {
public:
  static const std::map<std::string, Row>& rows();

  static Result<ActionReply> screenshotOpen(WebApp& a, const actionReq& r) {
    // The name is checked before it is joined to the screenshots folder.
    if (!validShotName(r.name)) return fail("bad screenshot name");
    return none(a.os_.OpenPath(std::filesystem::absolute(a.root_ / "screenshots" / r.name).string()));
  }

  static Result<ActionReply> screenshotDelete(WebApp& a, const actionReq& r) {
    if (!validShotName(r.name)) return fail("bad screenshot name");
    auto path = a.root_ / "screenshots" / r.name;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link or a directory under a valid name fails
    // S_ISREG and gets the same refusal as a bad name.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("bad screenshot name");
    FY_CHECK(a.os_.Recycle(path.string()));
    a.toast("info", "Screenshot moved to the Trash.");
    return ActionReply{};
  }

  static Result<ActionReply> dismiss(WebApp& a, const actionReq&) {
    // Clears both the crash and the status, which is why dismissCrash and dismissStatus share this
    // handler.
    std::lock_guard lock(a.mu);
    a.crash.reset();
    a.status = {"info", "Ready."};
    return ActionReply{};
  }

  static Result<ActionReply> configAllow(WebApp& a, const actionReq&) {
    ConfigCheck check;
    {
      std::lock_guard lock(a.mu);
      a.configAsked = true;
      // The check is copied under the lock and approved after the lock is released, so the file
      // work does not hold a.mu. configAsked is set even when there is nothing to approve.
      check = a.configCheck_;
    }
    if (check.Hash.empty()) return ActionReply{};
    FY_CHECK(ApproveConfig(check.Path, configApprovalPath(), check.Hash));
    a.toast("ok", "Allowed. Close and reopen the launcher to use the new server settings.");
    return ActionReply{};
  }

  static Result<ActionReply> configKeep(WebApp& a, const actionReq&) {
    std::lock_guard lock(a.mu);
    a.configAsked = true;
    return ActionReply{};
  }

  static Result<ActionReply> copyCrash(WebApp& a, const actionReq&) {
    // Registered without atOnce, so a successful copy also pushes state.
    return ActionReply{{"text", a.crashText()}};
  }

  static Result<ActionReply> adsCheck(WebApp& a, const actionReq&) {
    // Both branches fail; only the message depends on whether a hub URL is configured.
    if (a.cfg_.hub.url.empty()) return fail("removing ads needs the Ferrowynd Hub on the server");
    return fail(kNotYetError);
  }

  static Result<ActionReply> supportTicket(WebApp& a, const actionReq& r) {
    int64_t ticket = 0;
    // a.supportTicket fills ticket through its out-parameter; on failure FY_CHECK returns the
    // error before any reply is built.
    FY_CHECK(a.supportTicket(r.text, r.priority, ticket));
    return ActionReply{{"ticket", ticket}};
  }
};

const std::map<std::string, Row>& ActionTable::rows() {
  // Built once by an immediately invoked lambda; a function-local static is initialised only once,
  // even when it is first reached from several threads.
  static const std::map<std::string, Row> table = [] {
    std::map<std::string, Row> t;
    // Assigning through t[type] lets a later row replace an earlier one for the same type, and the
    // hub rows at the end depend on this.
    auto row = [&](const char* type, Handler h, bool atOnce = false) { t[type] = Row{atOnce, std::move(h)}; };
    // Registers notYet under each type, so these rows exist and fail with kNotYetError.
    auto later = [&](std::initializer_list<const char*> types, bool atOnce = false) {
      for (const char* ty : types)
        row(ty, notYet, atOnce);
    };

    // The core's own actions.
    row("open", [](WebApp& a, const actionReq& r) -> Result<ActionReply> {
      // Only links that isWebURL accepts reach the platform's URL opener.
      if (!isWebURL(r.url)) return fail("only web links can be opened");
      return none(a.platform().OpenURL(r.url));
    });
    row("openPath", [](WebApp& a, const actionReq& r) { return none(a.openWhich(r.which)); });
    row("cancel", [](WebApp& a, const actionReq&) -> Result<ActionReply> {
      a.Cancel();
      return ActionReply{};
    });
    row("launch", [](WebApp& a, const actionReq& r) { return none(a.Launch(r.join)); });
    row("optifine.toggle", [](WebApp& a, const actionReq&) { return none(a.toggleOptiFine()); });
    row("stopGame", [](WebApp&, const actionReq&) -> Result<ActionReply> {
      if (!StopGame()) return fail("Minecraft isn't running");
      return ActionReply{};
    });
    row("installClient", [](WebApp& a, const actionReq&) -> Result<ActionReply> {
      // The request is refused while playing, before any task starts; the task lambda captures a
      // by reference and receives the task's stop token.
      FY_CHECK(a.notWhilePlaying());
      return none(a.runTask("Installing", [&a](std::stop_token st) { return a.installClientWork(st); }));
    });
    row("installJava", [](WebApp& a, const actionReq&) -> Result<ActionReply> {
      FY_CHECK(a.notWhilePlaying());
      return none(a.runTask("Installing Java", [&a](std::stop_token st) { return a.installJavaWork(st); }));
    });
    row("redetectJava", [](WebApp& a, const actionReq&) -> Result<ActionReply> {
      a.redetectJava();
      return ActionReply{};
    });
    row("mods.toggle", [](WebApp& a, const actionReq& r) -> Result<ActionReply> {
      FY_CHECK(a.modsGuard());
      // The state is optional in the request, and without it nothing changes. Names that
      // isOptiFineName accepts go to their own setter instead of the mod list.
      if (!r.enabled) return fail("missing state");
      if (isOptiFineName(r.idString())) return none(a.setOptiFineFromMods(*r.enabled));
      return none(a.modsToggle(r.idString(), r.enabled));
    });
    row("mods.remove", [](WebApp& a, const actionReq& r) -> Result<ActionReply> {
      FY_CHECK(a.modsGuard());
      // Those names cannot be removed, only switched off.
      if (isOptiFineName(r.idString()))
        return fail("switch OptiFine off instead \u2014 it can be turned back on any time");
      return none(a.modsRemove(r.idString()));
    });
    row("mods.restore", [](WebApp& a, const actionReq& r) { return none(a.modsRestore(r.idString())); });
    row("modules.toggle", modulesToggle);
    row("clientOptions.set", clientOptionsSet);
    row("clientOptions.reset", clientOptionsReset);
    row("setSettings", [](WebApp& a, const actionReq& r) -> Result<ActionReply> {
      if (!r.patch) return fail("bad settings: the patch is missing");
      return none(a.applySettings(*r.patch));
    });
    row("profile.add", [](WebApp& a, const actionReq& r) { return none(a.profileAdd(r.name)); });
    row("profile.remove", [](WebApp& a, const actionReq& r) { return none(a.profileRemove(r.name)); });
    row("profile.select", [](WebApp& a, const actionReq& r) { return none(a.profileSelect(r.name)); });
    row("servers.add", [](WebApp& a, const actionReq& r) { return none(a.serverAdd(r.name, r.address)); });
    row("servers.remove", [](WebApp& a, const actionReq& r) { return none(a.serverRemove(r.idString())); });
    row("servers.refresh", [](WebApp& a, const actionReq&) -> Result<ActionReply> {
      a.refreshServers();
      return ActionReply{};
    });
    row("server.ping", [](WebApp& a, const actionReq&) -> Result<ActionReply> {
      a.pingNow();
      return ActionReply{};
    });
    row("popular.add", [](WebApp& a, const actionReq& r) { return none(a.popularAdd(r.idString())); });
    row("popular.refresh", [](WebApp& a, const actionReq& r) -> Result<ActionReply> {
      // Passes true only when which is "force".
      a.pingPopular(r.which == "force");
      return ActionReply{};
    });
    row("popular.interests", [](WebApp& a, const actionReq& r) { return none(a.setServerInterests(r.ids)); });
    row("news.read", [](WebApp& a, const actionReq& r) { return none(a.newsRead(r.ids)); });
    row("screenshots.open", screenshotOpen);
    row("screenshots.delete", screenshotDelete);
    row("copyCrash", copyCrash);
    row("dismissCrash", dismiss);
    row("dismissStatus", dismiss);
    row("configAllow", configAllow);
    row("configKeep", configKeep);
    row("link.take", [](WebApp& a, const actionReq&) -> Result<ActionReply> {
      ActionReply reply;
      // The link is added only when one is waiting; otherwise the reply is empty.
      if (auto l = a.takeLink()) reply["link"] = json::encodeValue(*l);
      return reply;
    });
    later({"sync.now", "sync.options", "sync.restore", "store.buy", "store.checkout", "ads.buy"});
    row("import.minecraft", importMinecraft);
    row("ads.check", adsCheck);
    row("support.ticket", supportTicket);

    // The Hub, the wardrobe and mod discovery.
    later(
        {"hub.link",       "hub.unlink",       "hub.retry",          "hub.trustKey",     "account.signOutAll",
         "account.update", "friends.add",      "friends.remove",     "friends.accept",   "friends.decline",
         "friends.cancel", "friends.history",  "chat.delete",        "chat.mute",        "social.block",
         "social.unblock", "social.report",    "support.reply",      "staff.login",      "staff.logout",
         "staff.reply",    "staff.update",     "reviews.post",       "reviews.delete",   "owner.gate",
         "owner.login",    "owner.logout",     "owner.setup",        "owner.unlock",     "owner.call",
         "wardrobe.wear",  "wardrobe.select",  "wardrobe.cosmetics", "wardrobe.emotes",  "wardrobe.remove",
         "wardrobe.fetch", "wardrobe.refresh", "discover.open",      "discover.install", "discover.update",
         "discover.check"});
    // atOnce has no effect while these rows fail, since a push follows only a success; it starts
    // to matter once a real handler replaces one of them.
    later({"friends.message", "chat.conversations", "chat.global", "chat.send", "style.get", "style.set",
           "social.profile", "reviews.list", "discover.search", "discover.project"},
          true);
    // The Hub connection's own rows (hub.cpp), in place of the placeholders above.
    for (const char* ty : {"hub.link", "hub.unlink", "hub.retry", "hub.trustKey"})
      row(ty, [](WebApp& a, const actionReq& r) { return a.hubAction(r); });
    return t;
  }();
  return table;
}

// changed() runs after the handler returns, and only for a successful row that is not atOnce.
Result<ActionReply> WebApp::Action(const actionReq& req) {
  bool push = false;
  auto r = runAction(req, push);
  if (r && push) changed();
  return r;
}

Result<ActionReply> WebApp::runAction(const actionReq& req, bool& push) {
  const auto& rows = ActionTable::rows();
  // Types shorter than 4 or longer than 19 characters are refused before the lookup. Every
  // registered type fits this range, from "open" (4) to "clientOptions.reset" (19). Too long, too
  // short and unregistered types all get the same error.
  auto it = req.type.size() < 4 || req.type.size() > 19 ? rows.end() : rows.find(req.type);
  if (it == rows.end()) return fail("unknown action " + quote(req.type));
  auto r = it->second.run(*this, req);
  // A failed handler never pushes.
  push = r.has_value() && !it->second.atOnce;
  return r;
}

std::vector<std::string> actionTypes() {
  std::vector<std::string> out;
  // Keys come out in the map's sorted order, not registration order, and include the placeholder
  // rows.
  for (const auto& [k, v] : ActionTable::rows())
    out.push_back(k);
  return out;
}

} // namespace fy
