/*
 * Keeps a fixed list of server categories and a built-in directory of public servers, and cleans
 * any server list before it is shown. canonicalCategory maps free text onto one category by a
 * trimmed, case-insensitive match, and both canonicalInterests and cleanPopular depend on it.
 * cleanPopular checks or normalises every field of each entry and drops entries whose id, address
 * or name fails. choosePopular runs it over the configured list first and falls back to the
 * built-in one. Both lists are function-local statics, built once on first call and handed out by
 * reference.
 */
#include "servers/popular.h"

#include "util/text.h"
#include "util/url.h"

#include <algorithm>
#include <re2/re2.h>
#include <set>

namespace fy {

// Built once and never changed, so the returned reference stays valid; this is the order
// canonicalInterests follows.
const std::vector<std::string>& popularCategories() {
  static const std::vector<std::string> all = {
      "Adventure", "BedWars",  "BoxPvP", "Casual",   "Competitive", "Creative",
      "Factions",  "Hardcore", "HCF",    "KitPvP",   "Lifesteal",   "Minigames",
      "Parkour",   "Practice", "Prison", "SkyBlock", "SkyWars",     "Survival"};
  return all;
}

// Scans the categories in order and returns the stored spelling, so " hcf " becomes "HCF"; empty
// or unknown text gives nullopt.
std::optional<std::string> canonicalCategory(std::string_view text) {
  auto t = trimSpace(text);
  for (const auto& c : popularCategories())
    if (equalFoldASCII(c, t)) return c;
  return std::nullopt;
}

// The set drops repeats, and the second pass walks popularCategories, so the result follows
// canonical order rather than input order: {"survival", "BedWars", "x", "SURVIVAL"} gives
// {"BedWars", "Survival"}, with "x" dropped.
std::vector<std::string> canonicalInterests(const std::vector<std::string>& names) {
  std::set<std::string> wanted;
  for (const auto& n : names)
    if (auto c = canonicalCategory(n)) wanted.insert(*c);
  std::vector<std::string> out;
  for (const auto& c : popularCategories())
    if (wanted.contains(c)) out.push_back(c);
  return out;
}

const std::vector<PopularServer>& builtinPopular() {
  auto entry = [](const char* id, const char* name, const char* address, std::vector<std::string> cats,
                  const char* description, const char* lang, const char* access) {
    return PopularServer{id, name, address, std::move(cats), description, lang, access, ""};
  };
  // choosePopular still runs these entries through cleanPopular, and every access value used here
  // is one of the three that cleanPopular keeps.
  static const std::vector<PopularServer> list = {
      entry(
          "blocksmc", "BlocksMC", "blocksmc.com",
          {"Minigames", "BedWars", "SkyWars", "Casual", "Competitive"},
          "BedWars, SkyWars and quick minigames on one of the biggest networks open to non-premium players.",
          "en", "cracked"),
      entry("jartex", "Jartex Network", "jartexnetwork.com",
            {"Minigames", "BedWars", "SkyWars", "Practice", "Prison", "SkyBlock", "Factions", "KitPvP",
             "Competitive"},
            "BedWars, SkyWars, Practice, Prison, SkyBlock and Factions.", "en", "cracked"),
      entry("pika", "Pika Network", "play.pika-network.net",
            {"Minigames", "BedWars", "SkyWars", "Practice", "Prison", "SkyBlock", "Factions", "Lifesteal",
             "KitPvP", "Survival", "Competitive"},
            "BedWars, Practice, OP Prison, SkyBlock, Factions and Lifesteal.", "en", "cracked"),
      entry("universocraft", "Universocraft", "mc.universocraft.com",
            {"Minigames", "BedWars", "SkyWars", "SkyBlock", "Survival", "Casual"},
            "Minijuegos, BedWars, SkyWars y SkyBlock: the big Spanish-speaking network.", "es", "cracked"),
      entry("mush", "Mush", "mush.com.br",
            {"Minigames", "Practice", "BedWars", "SkyWars", "Competitive", "Hardcore"},
            "Brazilian PvP network: Hunger Games, duels, BedWars and SkyWars.", "pt", "cracked"),
      entry("mineland", "MineLand", "mc.mineland.net",
            {"Minigames", "BedWars", "SkyWars", "Survival", "SkyBlock", "Prison", "Creative", "Casual"},
            "Minigames, survival, SkyBlock, prison and creative.", "ru", "cracked"),
      entry("mineberry", "MineBerry", "mineberry.org",
            {"Minigames", "KitPvP", "Parkour", "SkyBlock", "Prison", "Survival", "Factions", "Casual"},
            "Minigames, KitPvP, parkour, SkyBlock and prison.", "ru", "cracked"),
      entry("clubcraft", "ClubCraft", "play.clubcraft.net",
            {"BoxPvP", "KitPvP", "BedWars", "Survival", "Creative", "Casual"},
            "BoxPvP, KitPvP, BedWars, survival and creative.", "en", "cracked"),
      entry("craftersmc", "CraftersMC", "play.craftersmc.net", {"SkyBlock", "Adventure", "Casual"},
            "A SkyBlock RPG with skills, dungeons and a player economy.", "en", "cracked"),
      entry("coralmc", "CoralMC", "play.coralmc.it",
            {"Minigames", "BedWars", "Practice", "SkyBlock", "Survival", "Competitive"},
            "Italian network: BedWars, Practice, SkyBlock and survival.", "it", "cracked"),
      entry("enchantedmc", "EnchantedMC", "play.enchantedmc.net", {"Prison", "SkyBlock", "Casual"},
            "Prison and SkyBlock, built for 1.7 and 1.8.", "en", "cracked"),
      entry("akumamc", "AkumaMC", "play.akumamc.net",
            {"HCF", "SkyBlock", "Prison", "Lifesteal", "Creative", "Minigames"},
            "HCF, SkyBlock, Prison, Lifesteal and creative.", "en", "unknown"),
      entry("opblocks", "OPBlocks", "play.opblocks.com",
            {"SkyBlock", "Prison", "Lifesteal", "Factions", "Creative", "Survival"},
            "OP SkyBlock, Prison, Lifesteal and Factions.", "en", "unknown"),
      entry("complex", "Complex Gaming", "hub.mc-complex.com",
            {"Survival", "Lifesteal", "Prison", "SkyBlock", "Factions", "Adventure", "Hardcore"},
            "Survival, Lifesteal, Prison, SkyBlock and RPG worlds.", "en", "unknown"),
      entry("hypixel", "Hypixel", "mc.hypixel.net",
            {"Minigames", "BedWars", "SkyWars", "SkyBlock", "Practice", "Casual", "Competitive", "Adventure",
             "Creative"},
            "The biggest minigame network: BedWars, SkyBlock, Duels, Housing and more.", "en", "premium"),
      entry("minemen", "Minemen Club", "minemen.club", {"Practice", "Competitive", "KitPvP"},
            "Ranked 1.7 and 1.8 practice: duels, ladders and tournaments.", "en", "premium"),
      entry("pvpland", "PvP Land", "pvp.land", {"Practice", "Competitive"},
            "PvP practice: duels, bridge and bot training.", "en", "premium"),
  };
  return list;
}

std::vector<PopularServer> cleanPopular(const std::vector<PopularServer>& list, const AddressCheck& valid) {
  // Ids are 1 to 32 characters of lowercase letters, digits and hyphens, so "Upper" or a
  // 33-character id is rejected.
  static const RE2 idRe("^[a-z0-9-]{1,32}$");
  // Two lowercase letters, optionally followed by a hyphen and two uppercase letters: "pt-BR"
  // passes, while "en-us" fails and is stored as empty.
  static const RE2 langRe("^[a-z]{2}(-[A-Z]{2})?$");
  std::vector<PopularServer> out;
  std::set<std::string> ids;
  for (const auto& in : list) {
    // The cap counts kept entries only, so 70 valid entries yield 60, and a skipped entry never
    // uses up a place.
    if (out.size() >= kMaxPopular) break;
    // ids holds only kept entries. If the first entry with an id is dropped further down, for
    // example for an empty name, a later entry with that id can still be kept; otherwise the first
    // one wins.
    if (!RE2::FullMatch(in.id, idRe) || ids.contains(in.id)) continue;
    if (!valid(in.address)) continue;
    PopularServer p;
    p.id = in.id;
    // valid checked the untrimmed text; the stored address is trimmed.
    p.address = std::string(trimSpace(in.address));
    p.name = cut(cleanActivityText(in.name), 32);
    // A name that cleans to nothing drops the whole entry; a 40-character name is cut to 31
    // characters plus an ellipsis, which is 32 code points.
    if (p.name.empty()) continue;
    // Unknown categories vanish and repeats are dropped after canonicalising, keeping input order:
    // {"bedwars", "BedWars", "Racing", " survival "} becomes {"BedWars", "Survival"}.
    for (const auto& c : in.categories)
      if (auto canon = canonicalCategory(c);
          canon && std::find(p.categories.begin(), p.categories.end(), *canon) == p.categories.end())
        p.categories.push_back(*canon);
    // Per the test, 200 'd's become 159 'd's plus an ellipsis.
    p.description = cut(cleanActivityText(in.description), 160);
    p.lang = RE2::FullMatch(in.lang, langRe) ? in.lang : "";
    // The match is exact and case-sensitive, so "Cracked" becomes "unknown".
    p.access = in.access == "cracked" || in.access == "premium" ? in.access : "unknown";
    // Kept as written only when it parses as https with a host; an http link is left empty.
    if (auto u = parseURL(in.website); u && u->scheme == "https" && !u->host.empty()) p.website = in.website;
    ids.insert(p.id);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<PopularServer> choosePopular(const Config& cfg, const AddressCheck& valid) {
  auto list = cleanPopular(cfg.popularServers, valid);
  // Falls back only when nothing configured survives; a single valid configured entry replaces the
  // whole built-in list.
  return list.empty() ? cleanPopular(builtinPopular(), valid) : list;
}

} // namespace fy
