/*
 * Handles the page's actions on files inside the game folder and builds the parts of the snapshot
 * that come from them. Each action checks the request's fields, calls the storage function for the
 * game folder and returns an empty reply, or fails with a short message. contentViews and syncView
 * read from the files and settings they are given and return JSON for the snapshot.
 */
#include "service/contentactions.h"

#include "content/clientoptions.h"
#include "sync/backups.h"
#include "sync/gameoptions.h"
#include "util/text.h"

#include <unistd.h>

namespace fy {

Result<ActionReply> modulesToggle(WebApp& a, const actionReq& r) {
  // The new state is optional in the request; without it nothing is written.
  if (!r.enabled) return fail("missing state");
  FY_CHECK(SetModule(a.root(), r.idString(), *r.enabled));
  // The game reads the file when it starts; a running game only learns of it through its own menu.
  if (a.Playing()) a.toast("info", "Saved. In game, press Right Shift to change modules live.");
  return ActionReply{};
}

Result<ActionReply> clientOptionsSet(WebApp& a, const actionReq& r) {
  if (!r.patch || !r.patch->is_object()) return fail("bad option");
  const auto& p = *r.patch;
  // A missing key reads as an empty string, while a key holding anything but a string makes the
  // patch bad.
  auto text = [&](const char* k) -> std::optional<std::string> {
    auto it = p.find(k);
    if (it == p.end()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto section = text("section"), key = text("key");
  auto value = p.find("value");
  if (!section || !key || value == p.end()) return fail("bad option");
  // The value is passed on as its JSON text, so a number arrives as 5 and a string arrives with
  // its quotes.
  FY_CHECK(SetClientOption(a.root(), *section, *key, value->dump()));
  return ActionReply{};
}

Result<ActionReply> clientOptionsReset(WebApp& a, const actionReq& r) {
  FY_CHECK(ResetClientOptions(a.root(), r.which));
  return ActionReply{};
}

Result<ActionReply> importMinecraft(WebApp& a, const actionReq& r) {
  ImportContext ctx;
  ctx.gameDir = a.root();
  // The import brackets its writes with the app's begin and end calls; the lambdas hold a
  // reference to the app, so the context must not outlive this call.
  ctx.beginFileWrites = [&a] { return a.beginFileWrites(); };
  ctx.endFileWrites = [&a] { a.endFileWrites(); };
  ctx.mergeServersDat = serversMergeCodec();
  auto done = FY_TRY(ImportFromMinecraft(ctx, r.ids));
  a.toast("ok", done.message);
  return ActionReply{};
}

ContentViews contentViews(const std::filesystem::path& gameDir) {
  ContentViews v;
  v.modules = json::encodeValue(Modules(gameDir));
  v.clientOptions = ClientOptions(gameDir);
  return v;
}

json::OJson syncView(const Settings& s, const Config& c, const std::filesystem::path& gameDir) {
  using OJ = json::OJson;
  static constexpr std::pair<const char*, const char*> kCategories[] = {
      {"options", "Video, controls, sound, chat and resource packs"},
      {"optifine", "OptiFine settings"},
      {"servers", "Multiplayer server list"},
      {"hud", "HUD mods and their layout"},
      {"map", "Map, minimap and Auto-Sprint settings"},
      {"waypoints", "Waypoints"},
      {"history", "Command history (never passwords)"},
      {"launcher", "Launcher preferences, profiles and saved servers"},
  };
  OJ cats = OJ::array();
  for (const auto& [id, label] : kCategories) {
    // A category is on unless its id is in the stored skip list.
    bool skipped = std::find(s.sync.skip.begin(), s.sync.skip.end(), id) != s.sync.skip.end();
    cats.push_back(OJ{{"id", id}, {"label", label}, {"on", !skipped}});
  }
  // The stored device name is cleaned and cut to 40 characters; when that leaves nothing the host
  // name is tried, and then a fixed label.
  std::string device = cut(cleanActivityText(s.sync.device), 40);
  if (device.empty()) {
    char host[256] = {};
    // One byte of the zeroed buffer is held back, so the name stays terminated even when it is
    // cut.
    if (::gethostname(host, sizeof host - 1) == 0) device = cut(cleanActivityText(host), 40);
  }
  if (device.empty()) device = "This PC";
  OJ v = OJ::object();
  v["on"] = !s.sync.off;
  v["linked"] = false;
  v["hubOn"] = !c.hub.url.empty();
  v["device"] = device;
  v["lastAt"] = s.sync.lastAt;
  v["lastFrom"] = s.sync.lastFrom;
  v["categories"] = std::move(cats);
  v["backups"] = listBackups(gameDir).size();
  v["minecraft"] = !minecraftFolder(gameDir).empty();
  v["share"] = !s.hideActivity;
  return v;
}

} // namespace fy
