/*
 * Decides which command-history lines might carry a password, and rebuilds a history without them.
 * secretCommand checks a line's first word against exact account names and against near misses
 * within an edit distance that osaDistance computes; it also checks every later word against
 * argument names. cleanCommandHistory passes each line through checks on size, shape, UTF-8,
 * characters and secretCommand. It then keeps each surviving line once, at its latest position, up
 * to the newest 100.
 */
#include "sync/history.h"

#include "util/text.h"

#include <algorithm>
#include <deque>
#include <set>
#include <vector>

namespace fy {

namespace {

constexpr std::string_view kAccountCommands[] = {
    "l",          "log",         "login",          "logar",      "entrar",    "reg",     "register",
    "registrar",  "registrarse", "changepassword", "changepass", "changepw",  "cp",      "email",
    "recovery",   "recover",     "unregister",     "unreg",      "premium",   "cracked", "2fa",
    "totp",       "captcha",     "auth",           "authme",     "nlogin",    "pass",    "passwd",
    "password",   "setpassword", "resetpassword",  "setpass",    "resetpass", "pin",     "senha",
    "mudarsenha", "trocarsenha", "alterarsenha"};

struct NearMiss {
  std::string_view word;
  int distance;
};
// Each entry carries its own limit. "regstr" is 2 from "register" and matches, while "logout" is 2
// from "login", whose limit is 1, and does not.
constexpr NearMiss kNearMisses[] = {
    {"login", 1},      {"logar", 1},    {"register", 2},    {"registrar", 2},     {"changepassword", 2},
    {"changepass", 2}, {"password", 2}, {"setpassword", 2}, {"resetpassword", 2}, {"unregister", 2}};

constexpr std::string_view kSecretArguments[] = {"password",       "passwd", "setpassword", "resetpassword",
                                                 "changepassword", "senha",  "login",       "register"};

template <size_t N> bool inTable(const std::string_view (&table)[N], std::string_view word) {
  return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

} // namespace

bool secretCommand(std::string_view line) {
  std::string lower = toLowerASCII(trimSpace(line));
  std::string_view rest = lower;
  // Only one slash is removed, and blanks after it are skipped next, so "/  login pw" still yields
  // "login".
  if (rest.starts_with('/')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
    rest.remove_prefix(1);
  const std::vector<std::string_view> w = fields(rest);
  if (w.empty()) return false;

  std::string_view name = w[0];
  // A namespaced form ("plugin:login") is the same command.
  if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  if (inTable(kAccountCommands, name)) return true;
  for (const auto& near : kNearMisses) {
    // The length gap is a lower bound on the edit distance, so the table work is skipped when the
    // gap alone already exceeds the limit.
    const auto gap = static_cast<long>(name.size()) - static_cast<long>(near.word.size());
    if (std::abs(gap) <= near.distance && osaDistance(name, near.word) <= near.distance) return true;
  }
  return std::any_of(w.begin() + 1, w.end(),
                     [](std::string_view arg) { return inTable(kSecretArguments, arg); });
}

int osaDistance(std::string_view as, std::string_view bs) {
  const std::u32string a = codePoints(as), b = codePoints(bs);
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  for (size_t i = 0; i <= n; ++i)
    d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= m; ++j)
    d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap of two neighbours costs one edit taken from two steps back, and a swapped pair is
      // never edited again. That is why "CA" to "ABC" costs 3 rather than 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

std::string cleanCommandHistory(std::string_view bytes) {
  std::vector<std::string> kept;
  for (const std::string& raw : split(bytes, '\n')) {
    const std::string_view line = trimSpace(raw);
    // Sizes are in bytes, so a lone slash and a 257-byte line are dropped; UTF-8 is checked before
    // any decoding into code points.
    if (line.size() < 2 || line.size() > 256 || !line.starts_with('/') || !isValidUTF8(line)) continue;
    if (secretCommand(line)) continue;
    const std::u32string cps = codePoints(line);
    if (std::any_of(cps.begin(), cps.end(), [](char32_t c) { return c < 0x20 || c == 0x7F || c == 0xA7; }))
      continue;
    kept.emplace_back(line);
  }
  // Walk from the end: the first sighting of a line is its last use, which is the place it keeps.
  std::set<std::string> seen;
  std::deque<std::string> newest;
  // Newest first, the set admits only the latest copy of each line, and push_front restores
  // oldest-to-newest order. "/home /spawn /home" becomes "/spawn /home".
  for (auto it = kept.rbegin(); it != kept.rend() && newest.size() < 100; ++it)
    if (seen.insert(*it).second) newest.push_front(*it);
  std::string out;
  for (const auto& l : newest)
    out += l + "\n";
  return out;
}

} // namespace fy
