/*
 * Pins the accepted ferrowynd: link forms, the length cap, the text and JSON shapes of DeepLink,
 * and which command-line argument is read.
 */
#include "startup/deeplink.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

TEST(ParseDeepLink, Table) {
  struct Case {
    std::string text;
    std::optional<DeepLink> want;
  };
  const DeepLink open{"open", ""}, play{"play", ""};
  // Each row pairs a raw link with the expected result. Spelling, slashes, letter case, query
  // strings and surrounding spaces vary, while bad hosts, ports, escapes, control bytes and
  // unknown views must all give no link.
  const Case cases[] = {
      {"ferrowynd://join", play},
      {"ferrowynd:play", play},
      {"ferrowynd://play/extra", play},
      {"FERROWYND://view/Store/", DeepLink{"view", "store"}},
      {"ferrowynd://view/settings", DeepLink{"view", "settings"}},
      {"ferrowynd:///view/screenshots", DeepLink{"view", "screenshots"}},
      {"ferrowynd:view/chat", DeepLink{"view", "chat"}},
      {"  ferrowynd://view/home?utm=x#frag  ", DeepLink{"view", "home"}},
      {"ferrowynd://", open},
      {"ferrowynd:", open},
      {"ferrowynd://open", open},
      {"ferrowynd://view/admin", std::nullopt},
      {"ferrowynd://view", std::nullopt},
      {"ferrowynd://view/home/more", std::nullopt},
      {"ferrowynd://view//home", std::nullopt},
      {"ferrowynd://launch", std::nullopt},
      {"https://view/home", std::nullopt},
      {"ferrowynd://vi ew/home", std::nullopt},
      {"ferrowynd://view/%zz", std::nullopt},
      {"ferrowynd://view:80/home", std::nullopt},
      {"ferrowynd://view/home\x01", std::nullopt},
      {"notalink", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseDeepLink(c.text), c.want) << c.text;
}

TEST(ParseDeepLink, LengthLimit) {
  std::string base = "ferrowynd://view/home";
  // The 21-byte link plus 179 slashes is exactly 200 bytes. The trailing slashes are trimmed away,
  // so it still parses as view/home.
  std::string at = base + std::string(200 - base.size(), '/');
  ASSERT_EQ(at.size(), 200u);
  EXPECT_TRUE(ParseDeepLink(at));
  // One more byte exceeds kMaxDeepLinkBytes, and the link is refused before any parsing.
  EXPECT_FALSE(ParseDeepLink(at + "/"));
}

TEST(DeepLink, TextFormAndJson) {
  EXPECT_EQ((DeepLink{"view", "store"}).String(), "ferrowynd://view/store");
  EXPECT_EQ((DeepLink{"play", ""}).String(), "ferrowynd://play");
  // An empty view is left out of the JSON entirely.
  EXPECT_EQ(json::toCompact(DeepLink{"open", ""}), R"({"action":"open"})");
  EXPECT_EQ(json::toCompact(DeepLink{"view", "mods"}), R"({"action":"view","view":"mods"})");
  // Every allowed view must survive the round trip from String back through ParseDeepLink.
  for (const auto& v : linkViews())
    EXPECT_EQ(ParseDeepLink(DeepLink{"view", v}.String()), (DeepLink{"view", v}));
}

TEST(DeepLinkArg, FirstLinkArgumentWins) {
  EXPECT_EQ(deepLinkArg({"--classic", "FerroWynd://view/mods", "ferrowynd://play"}),
            (DeepLink{"view", "mods"}));
  // The first link decides even when it is rejected.
  EXPECT_EQ(deepLinkArg({"ferrowynd://view/admin", "ferrowynd://play"}), std::nullopt);
  EXPECT_EQ(deepLinkArg({"--classic"}), std::nullopt);
}

} // namespace
} // namespace fy
