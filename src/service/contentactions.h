// The page's actions on the game folder's own files: client options, HUD modules and the import from the
// stock game folder.
#pragma once
#include "service/webapp.h"

namespace fy {

Result<ActionReply> modulesToggle(WebApp& a, const actionReq& r);
Result<ActionReply> clientOptionsSet(WebApp& a, const actionReq& r);
Result<ActionReply> clientOptionsReset(WebApp& a, const actionReq& r);

// Imports the chosen items ("options", "servers", "packs") from the stock game folder and toasts the summary.
Result<ActionReply> importMinecraft(WebApp& a, const actionReq& r);

// The snapshot's `modules` and `clientOptions`, read from the files without the core's lock.
struct ContentViews {
  json::OJson modules, clientOptions;
};
ContentViews contentViews(const std::filesystem::path& gameDir);

// The snapshot's `sync`, as far as this build has settings sync: its stored options, the backups and whether
// the stock game folder is there to import from. No account link is held yet, so `linked` is false.
json::OJson syncView(const Settings& s, const Config& c, const std::filesystem::path& gameDir);

} // namespace fy
