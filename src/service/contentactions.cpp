#include "service/contentactions.h"

#include "content/clientoptions.h"

namespace fy {

Result<ActionReply> modulesToggle(WebApp& a, const actionReq& r) {
  if (!r.enabled) return fail("missing state");
  FY_CHECK(SetModule(a.root(), r.idString(), *r.enabled));
  // The game reads the file when it starts; a running game only learns of it through its own menu.
  if (a.Playing()) a.toast("info", "Saved. In game, press Right Shift to change modules live.");
  return ActionReply{};
}

Result<ActionReply> clientOptionsSet(WebApp& a, const actionReq& r) {
  if (!r.patch || !r.patch->is_object()) return fail("bad option");
  const auto& p = *r.patch;
  auto text = [&](const char* k) -> std::optional<std::string> {
    auto it = p.find(k);
    if (it == p.end()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto section = text("section"), key = text("key");
  auto value = p.find("value");
  if (!section || !key || value == p.end()) return fail("bad option");
  FY_CHECK(SetClientOption(a.root(), *section, *key, value->dump()));
  return ActionReply{};
}

Result<ActionReply> clientOptionsReset(WebApp& a, const actionReq& r) {
  FY_CHECK(ResetClientOptions(a.root(), r.which));
  return ActionReply{};
}

ContentViews contentViews(const std::filesystem::path& gameDir) {
  ContentViews v;
  v.modules = json::encodeValue(Modules(gameDir));
  v.clientOptions = ClientOptions(gameDir);
  return v;
}

} // namespace fy
