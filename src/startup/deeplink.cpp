/*
 * Parses ferrowynd: links into one of three actions: open, play, or view with a name from a fixed
 * list. It also picks the first such link from the command-line arguments. Anything outside these
 * forms is rejected, not guessed.
 */
#include "startup/deeplink.h"

#include "util/text.h"
#include "util/url.h"

namespace fy {

// Built once on first use and shared by parsing and callers. A view outside this list is refused.
const std::vector<std::string>& linkViews() {
  static const std::vector<std::string> views = {"home",     "mods",  "servers", "friends",     "chat",
                                                 "wardrobe", "store", "discord", "screenshots", "settings"};
  return views;
}

std::string DeepLink::String() const {
  if (action == "view") return "ferrowynd://view/" + view;
  return "ferrowynd://" + action;
}

std::optional<DeepLink> ParseDeepLink(std::string_view text) {
  // The length cap applies after trimming, so surrounding spaces don't count toward the 200 bytes.
  text = trimSpace(text);
  if (text.size() > kMaxDeepLinkBytes) return std::nullopt;
  auto u = parseURL(text);
  if (!u || u->scheme != "ferrowynd") return std::nullopt;
  std::string_view path = u->path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string joined = u->host + "/" + std::string(path) + u->opaque;
  auto segs = split(toLowerASCII(trim(joined, "/")), '/');
  const std::string& first = segs.front();
  if (first.empty() || first == "open") return DeepLink{"open", ""};
  // Extra segments after play or join are ignored.
  if (first == "play" || first == "join") return DeepLink{"play", ""};
  // A view needs exactly two segments. So "view//home", which has an empty middle segment, and
  // "view/home/more" are both refused.
  if (first == "view" && segs.size() == 2) {
    const auto& views = linkViews();
    if (std::find(views.begin(), views.end(), segs[1]) != views.end()) return DeepLink{"view", segs[1]};
  }
  return std::nullopt;
}

std::optional<DeepLink> deepLinkArg(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (startsWithFoldASCII(a, "ferrowynd:")) return ParseDeepLink(a);
  return std::nullopt;
}

} // namespace fy
