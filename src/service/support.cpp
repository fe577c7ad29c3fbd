/*
 * Decides how support requests leave the launcher and sends them. A configured Hub takes
 * precedence over a webhook. A webhook address is accepted only when it starts with a known
 * Discord webhook prefix (compared case-insensitively), is followed by a numeric id and a token,
 * and passes checkURL. supportTicket posts a Discord message built from the trimmed problem, the
 * player's name and any crash text.
 */
#include "service/support.h"

#include "service/webapp.h"
#include "startup/endpoints.h"
#include "util/http.h"
#include "util/text.h"
#include "util/url.h"

namespace fy {

namespace {

// The webhook prefixes the sender accepts: Discord's own hosts, and the Discord service address of the
// endpoints table (a mirror, or the local test world).
std::vector<std::string> webhookPrefixes() {
  std::vector<std::string> out;
  for (const char* h : {"discord.com", "discordapp.com", "ptb.discord.com", "canary.discord.com"})
    out.push_back(std::string("https://") + h + "/api/webhooks/");
  std::string ep = endpoints()["discord"];
  // The endpoints table's Discord address adds one more prefix unless it is empty or the default
  // host already listed.
  if (!ep.empty() && ep != "https://discord.com") out.push_back(ep + "/api/webhooks/");
  return out;
}

// Accepts "<digits>/<token>", where the token is letters, digits, '_' or '-'. For example
// "123/ab-C" passes, while "/ab", "123/", "123" and "12/a/b" fail, since a second slash is not a
// token character.
bool isTail(std::string_view rest) {
  auto slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 >= rest.size()) return false;
  for (char c : rest.substr(0, slash))
    if (c < '0' || c > '9') return false;
  for (char c : rest.substr(slash + 1))
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

} // namespace

// The address must be longer than the prefix, so a bare prefix is rejected. The first prefix that
// matches decides the result.
bool isDiscordWebhook(const std::string& address) {
  for (const auto& p : webhookPrefixes())
    if (address.size() > p.size() && equalFoldASCII(address.substr(0, p.size()), p) &&
        isTail(std::string_view(address).substr(p.size())))
      return checkURL(address).has_value();
  return false;
}

std::string supportMode(const Config& c) {
  if (!c.hub.url.empty()) return "hub";
  if (isDiscordWebhook(c.supportWebhook)) return "webhook";
  return "none";
}

Result<> WebApp::supportTicket(const std::string& problemIn, const std::string& priorityIn, int64_t& ticket) {
  std::string problem(trimSpace(problemIn));
  if (problem.empty()) return fail("describe the problem first");
  // Any priority other than the three known words becomes "medium".
  std::string priority =
      (priorityIn == "low" || priorityIn == "medium" || priorityIn == "critical") ? priorityIn : "medium";
  (void)priority; // travels with Hub tickets
  const std::string attached = crashText();
  std::string player;
  {
    std::lock_guard lock(mu);
    player = settings.username;
  }
  // A configured Hub refuses the ticket here rather than falling back to the webhook.
  if (!cfg_.hub.url.empty()) return fail(kNotYetError); // tickets go to the Hub once it is connected
  if (!isDiscordWebhook(cfg_.supportWebhook))
    return fail("staff support isn't connected in this launcher yet");

  std::string content = "**Support request from " + player + "**\n" + cut(problem, 1500) +
                        "\n\n_Launcher 2.0.0 \u00b7 Minecraft " + cfg_.minecraftVersion + " \u00b7 linux_";
  // Triple backticks inside the crash text are replaced so they cannot close the code block early,
  // and the excerpt is cut to 300 characters.
  if (!attached.empty()) content += "\n```" + cut(replaceAll(attached, "```", "'''"), 300) + "```";
  json::OJson body = json::OJson::object();
  body["username"] = cfg_.name + " Support";
  // The whole message is cut again to 1900 characters, because player, version and crash text come
  // on top of the 1500-character problem.
  body["content"] = cut(content, 1900);
  // An empty parse list tells Discord to turn no @-mention in the text into a ping.
  body["allowed_mentions"] = json::OJson{{"parse", json::OJson::array()}};
  http::Client client({.timeout = std::chrono::seconds(15)});
  auto res = client.send({.method = "POST",
                          .url = cfg_.supportWebhook,
                          .headers = {{"Content-Type", "application/json"}},
                          .body = json::writeCompact(body),
                          .secretURL = true},
                         64 * 1024);
  // Transport failures and non-2xx answers are reported separately, the latter with the status
  // code.
  if (!res) return fail(wrap("couldn't reach the staff channel", res.error()));
  if (res->status < 200 || res->status > 299)
    return fail("the staff channel answered " + std::to_string(res->status));
  // On this path a successful post produces no ticket number, so ticket is set to 0.
  ticket = 0;
  return {};
}

} // namespace fy
