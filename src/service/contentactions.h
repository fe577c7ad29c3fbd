// The page's actions on the game folder's own files: client options and HUD modules.
#pragma once
#include "service/webapp.h"

namespace fy {

Result<ActionReply> modulesToggle(WebApp& a, const actionReq& r);
Result<ActionReply> clientOptionsSet(WebApp& a, const actionReq& r);
Result<ActionReply> clientOptionsReset(WebApp& a, const actionReq& r);

// The snapshot's `modules` and `clientOptions`, read from the files without the core's lock.
struct ContentViews {
  json::OJson modules, clientOptions;
};
ContentViews contentViews(const std::filesystem::path& gameDir);

} // namespace fy
