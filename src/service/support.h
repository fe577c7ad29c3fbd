// Support requests without a Hub: a post to the community's Discord webhook.
#pragma once
#include "startup/config.h"
#include <string>

namespace fy {

// "hub" when a Hub is configured, "webhook" when the support webhook is one the sender accepts, else "none".
std::string supportMode(const Config& c);
// https://, one of Discord's webhook hosts, /api/webhooks/<digits>/<token>.
bool isDiscordWebhook(const std::string& address);

} // namespace fy
