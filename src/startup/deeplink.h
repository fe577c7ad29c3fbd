// ferrowynd: links that web pages use to open a view of the launcher or to offer to play.
#pragma once
#include "util/json.h"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fy {

struct DeepLink {
  std::string action; // "open", "play" or "view"
  std::string view;   // with "view"

  // "ferrowynd://view/<view>" for views, else "ferrowynd://<action>".
  std::string String() const;
  bool operator==(const DeepLink&) const = default;
};

template <class V> void fyFields(V& v, DeepLink& l) {
  v("action", l.action);
  v("view", l.view, json::OmitEmpty);
}

inline constexpr size_t kMaxDeepLinkBytes = 200;

// The views a link may open.
const std::vector<std::string>& linkViews();

std::optional<DeepLink> ParseDeepLink(std::string_view text);
// The first argument that starts with "ferrowynd:" in any letter case, parsed.
std::optional<DeepLink> deepLinkArg(const std::vector<std::string>& args);

} // namespace fy
