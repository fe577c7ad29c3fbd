// Cleaning the popular-servers list: the configured entries, and the built-in list when none survive.
#include "servers/popular.h"

#include "util/text.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

// Accepts any nonempty address without a space, apart from one fixed text, so a test rejects an
// address by putting a space in it.
bool anyHost(std::string_view a) {
  return !a.empty() && a.find(' ') == std::string_view::npos && a != "bad:address:0";
}

// A minimal entry that passes cleaning: a valid id, a plain name and an address that anyHost
// accepts.
PopularServer entry(std::string id, std::string address = "play.example.net") {
  PopularServer p;
  p.id = std::move(id);
  p.name = "Name";
  p.address = std::move(address);
  return p;
}

TEST(Popular, CleaningRules) {
  auto first = entry("first");
  first.name = "  \u200bBig Network\u00a7 \x01";
  first.categories = {"bedwars", "BedWars", "Racing", " survival "};
  first.description = std::string(200, 'd');
  first.lang = "en-us";
  first.access = "Cracked";
  first.website = "http://example.net";
  auto second = entry("second");
  second.lang = "pt-BR";
  second.access = "premium";
  second.website = "https://example.net/join";
  auto blankName = entry("blank-name");
  blankName.name = "\u200b\u00a7";
  auto longName = entry("long-name");
  longName.name = std::string(40, 'n');
  // Of these eight, cleaning drops the repeated "first", "Upper", the spaced address, the blank
  // name and the 33-character id. That leaves first, second and long-name, in input order.
  auto list =
      cleanPopular({first, entry("first", "other.example"), entry("Upper"), entry("bad-address", "a b"),
                    blankName, second, longName, entry(std::string(33, 'x'))},
                   anyHost);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "first");
  EXPECT_EQ(list[0].address, "play.example.net"); // the first of two with one id
  EXPECT_EQ(list[0].name, "Big Network");
  EXPECT_EQ(list[0].categories, (std::vector<std::string>{"BedWars", "Survival"}));
  EXPECT_EQ(list[0].description, std::string(159, 'd') + "\u2026");
  EXPECT_EQ(list[0].lang, "");
  EXPECT_EQ(list[0].access, "unknown");
  EXPECT_EQ(list[0].website, "");
  EXPECT_EQ(list[1].id, "second");
  EXPECT_EQ(list[1].lang, "pt-BR");
  EXPECT_EQ(list[1].access, "premium");
  EXPECT_EQ(list[1].website, "https://example.net/join");
  EXPECT_TRUE(list[2].name.starts_with(std::string(31, 'n')) && list[2].name.ends_with("\u2026"))
      << list[2].name;
  EXPECT_EQ(codePointCount(list[2].name), 32u);

  // Seventy valid entries check that cleanPopular stops at kMaxPopular.
  std::vector<PopularServer> many;
  for (int i = 0; i < 70; ++i)
    many.push_back(entry("s" + std::to_string(i)));
  EXPECT_EQ(cleanPopular(many, anyHost).size(), 60u);
}

TEST(Popular, BuiltInListWhenNothingConfiguredSurvives) {
  Config cfg;
  // Both entries fail cleaning, one on its id and one on its address, so choosePopular falls back
  // to the built-in list.
  cfg.popularServers = {entry("Bad ID"), entry("ok", "a b")};
  auto list = choosePopular(cfg, anyHost);
  ASSERT_EQ(list.size(), 17u);
  EXPECT_EQ(list.front().id, "blocksmc");
  EXPECT_EQ(list.back().id, "pvpland");
  for (const auto& p : list) {
    EXPECT_FALSE(p.description.empty()) << p.id;
    EXPECT_FALSE(p.categories.empty()) << p.id;
  }
  // One valid configured entry is enough to replace the built-in list.
  cfg.popularServers.push_back(entry("mine"));
  EXPECT_EQ(choosePopular(cfg, anyHost).size(), 1u);
}

TEST(Popular, InterestsAreCanonicalAndOrdered) {
  // Repeats and unknown names are dropped, and the order follows the category list rather than the
  // input.
  EXPECT_EQ(canonicalInterests({"survival", "BedWars", "x", "SURVIVAL"}),
            (std::vector<std::string>{"BedWars", "Survival"}));
  EXPECT_EQ(canonicalCategory(" hcf "), "HCF");
  EXPECT_FALSE(canonicalCategory("Racing"));
}

} // namespace
} // namespace fy
