/*
 * Loads the launcher's settings from a JSON file beside the executable, decoded over built-in
 * defaults, and holds back changes to sensitive fields until the player approves them. When
 * sensitiveChanges finds differences from the defaults, the file's SHA-256 is compared with an
 * approval record. On a mismatch, the differences from the last approved config go into a
 * ConfigCheck and takeSensitive puts those fields back. ApproveConfig records a new approval only
 * if the file still hashes to what was shown, and the latest check is kept in a mutex-guarded
 * global.
 */
#include "startup/config.h"

#include "platform/paths.h"
#include "startup/endpoints.h"
#include "util/crypto.h"
#include "util/files.h"
#include "util/text.h"
#include "util/url.h"

#include <cstdlib>
#include <mutex>

namespace fy {

namespace {

std::mutex gCheckMu;
ConfigCheck gCheck;

// Blank or whitespace-only values show as (none); anything else is shown untrimmed.
std::string shownOrNone(const std::string& value) {
  return trimSpace(value).empty() ? std::string("(none)") : value;
}

// The fields whose change needs the player's approval, copied from the approved baseline.
void takeSensitive(Config& run, const Config& baseline) {
  // Whole sub-records such as hub, mods and ads are copied, so a change to any part of them
  // reverts, including a pin change.
  run.gameDirName = baseline.gameDirName;
  run.serverHost = baseline.serverHost;
  run.serverPort = baseline.serverPort;
  run.minecraftVersion = baseline.minecraftVersion;
  run.forgeVersion = baseline.forgeVersion;
  run.forgeUniversalUrl = baseline.forgeUniversalUrl;
  run.forgeSha1 = baseline.forgeSha1;
  run.mods = baseline.mods;
  run.javaDownloadUrl = baseline.javaDownloadUrl;
  run.javaSha256 = baseline.javaSha256;
  run.optifinePage = baseline.optifinePage;
  run.clientPack = baseline.clientPack;
  run.allowUnverifiedDownloads = baseline.allowUnverifiedDownloads;
  run.hub = baseline.hub;
  run.supportWebhook = baseline.supportWebhook;
  run.ads = baseline.ads;
  run.popularServers = baseline.popularServers;
}

ConfigResult finish(Config cfg, ConfigCheck check) {
  // Zero stands for an unset port and becomes 25565 on every return path, including defaults and
  // reverted configs.
  if (cfg.serverPort == 0) cfg.serverPort = 25565;
  return {std::move(cfg), std::move(check)};
}

} // namespace

std::filesystem::path appDataDir() {
  if (const char* a = std::getenv("APPDATA"); a && *a) return a;
  return homeDir();
}

std::filesystem::path Config::GameRoot() const {
  return joinClean(appDataDir(), gameDirName);
}

Config defaultConfig() {
  const Endpoints& ep = endpoints();
  Config c;
  c.serverHost = "play.ferrowynd.net";
  c.forgeUniversalUrl = ep["forgeMaven"] + "/net/minecraftforge/forge/1.8.9-11.15.1.2318-1.8.9/"
                                           "forge-1.8.9-11.15.1.2318-1.8.9-universal.jar";
  c.optifinePage = ep["optifine"] + "/adloadx?f=OptiFine_1.8.9_HD_U_L5.jar&x=ferrowynd";
  // The runtime for the machine the launcher runs on.
  c.javaDownloadUrl =
      ep["adoptium"] + "/v3/binary/latest/8/ga/linux/x64/jre/hotspot/normal/eclipse?project=jdk";
  return c;
}

std::string webhookHost(std::string_view address) {
  auto u = parseURL(address);
  if (!u || u->host.empty()) return std::string(address);
  return u->host;
}

std::vector<std::string> sensitiveChanges(const Config& o, const Config& n) {
  std::vector<std::string> lines;
  if (o.serverHost != n.serverHost || o.serverPort != n.serverPort)
    lines.push_back("Server address: " + n.serverHost + ":" + std::to_string(n.serverPort));
  // A pin change is listed only when the hub address stayed the same, since a new address line
  // already covers the hub.
  if (o.hub.url != n.hub.url)
    lines.push_back("Ferrowynd Hub: " + shownOrNone(n.hub.url));
  else if (o.hub.pin != n.hub.pin)
    lines.push_back("Ferrowynd Hub security key (pin): " + shownOrNone(n.hub.pin));
  if (o.mods != n.mods) lines.push_back("Mod downloads: " + std::to_string(n.mods.size()));
  if (o.clientPack != n.clientPack) lines.push_back("Client pack: " + shownOrNone(n.clientPack.manifestUrl));
  if (o.javaDownloadUrl != n.javaDownloadUrl || o.javaSha256 != n.javaSha256)
    lines.push_back("Java download: " + shownOrNone(n.javaDownloadUrl));
  if (o.forgeUniversalUrl != n.forgeUniversalUrl || o.forgeSha1 != n.forgeSha1 ||
      o.forgeVersion != n.forgeVersion || o.minecraftVersion != n.minecraftVersion)
    lines.push_back("Minecraft/Forge: " + n.minecraftVersion + " / " + shownOrNone(n.forgeUniversalUrl));
  if (o.optifinePage != n.optifinePage)
    lines.push_back("OptiFine download page: " + shownOrNone(n.optifinePage));
  if (o.gameDirName != n.gameDirName) lines.push_back("Game folder: " + n.gameDirName);
  if (o.supportWebhook != n.supportWebhook) {
    // The address carries its own secret: only a host may be shown, never the rest.
    std::string host = webhookHost(n.supportWebhook);
    auto u = parseURL(n.supportWebhook);
    // When no host is found, webhookHost returns the whole text, so a non-blank value is replaced
    // by a placeholder here. A blank value falls through to (none).
    if (!trimSpace(n.supportWebhook).empty() && (!u || u->host.empty())) host = "(not a web address)";
    lines.push_back("Support requests go to: " + shownOrNone(host));
  }
  // Only switching this on is listed, so a file whose only change switches it off needs no
  // approval.
  if (o.allowUnverifiedDownloads != n.allowUnverifiedDownloads && n.allowUnverifiedDownloads)
    lines.push_back("Installs files without checksums");
  if (o.ads != n.ads)
    lines.push_back("Ads and the \u201cRemove ads\u201d page: " + shownOrNone(n.ads.removeUrl));
  if (o.popularServers != n.popularServers)
    lines.push_back("Popular servers list: " + std::to_string(n.popularServers.size()) + " servers");
  return lines;
}

std::filesystem::path configApprovalPath() {
  // Uses a value-initialised Config's game folder rather than the loaded one, so a file that
  // renames the folder leaves the approval record where it was.
  return joinClean(appDataDir(), Config{}.gameDirName) / "config-approval.json";
}

Result<> saveConfigApproval(const std::filesystem::path& approvalPath, std::string_view hash,
                            std::string_view bytes) {
  configApproval rec;
  rec.sha256 = std::string(hash);
  if (auto j = json::parse(bytes)) rec.config = std::move(*j);
  FY_CHECK(makeDirs(approvalPath.parent_path(), 0755));
  auto tmp = approvalPath;
  tmp += ".tmp";
  return replaceFile(approvalPath, tmp, json::toIndented(rec), 0600);
}

ConfigResult loadConfigFile(const std::filesystem::path& path, const std::filesystem::path& approvalPath) {
  const Config defaults = defaultConfig();
  auto bytes = readFile(path, kMaxConfigBytes);
  if (!bytes) {
    // Only an oversized file is reported. A missing or otherwise unreadable file quietly gives the
    // defaults.
    if (bytes.error().is(ErrorKind::TooLarge))
      return finish(defaults, {path.string(), "", {}, kConfigProblem});
    return finish(defaults, {});
  }
  Config decoded = defaults;
  if (!json::decodeOver(*bytes, decoded)) return finish(defaults, {path.string(), "", {}, kConfigProblem});
  // Nothing sensitive differs from the defaults, so no approval is needed or recorded.
  if (sensitiveChanges(defaults, decoded).empty()) return finish(std::move(decoded), {});

  std::string hash = sha256Hex(*bytes);
  auto stored = readFile(approvalPath);
  // Only a missing record counts as a first run. Any other read error falls through with
  // approvalOK false.
  if (!stored && stored.error().is(ErrorKind::NotFound)) {
    // The first file seen on a machine is trusted.
    (void)saveConfigApproval(approvalPath, hash, *bytes);
    return finish(std::move(decoded), {});
  }
  configApproval approval;
  bool approvalOK = stored && json::decodeOver(*stored, approval).has_value();
  if (approvalOK && equalFoldASCII(approval.sha256, hash)) return finish(std::move(decoded), {});

  // For example, if the approved file set server A and this one sets B, the baseline holds A and
  // the check lists server address B. The run keeps A until B is approved. An unreadable record
  // leaves the baseline at the defaults.
  Config baseline = defaults;
  if (approvalOK && !approval.config.is_null()) (void)json::overlay(approval.config, baseline);
  ConfigCheck check{path.string(), hash, sensitiveChanges(baseline, decoded), ""};
  takeSensitive(decoded, baseline);
  return finish(std::move(decoded), std::move(check));
}

Result<> ApproveConfig(const std::filesystem::path& path, const std::filesystem::path& approvalPath,
                       std::string_view shownHash) {
  // The file is read and hashed again, so the record matches the exact bytes loaded next time
  // rather than what is in memory.
  std::string bytes = FY_TRY(readFile(path, kMaxConfigBytes));
  std::string hash = sha256Hex(bytes);
  if (!equalFoldASCII(hash, shownHash))
    return fail("ferrowynd-config.json changed since you were asked \u2014 reopen the launcher to review it");
  return saveConfigApproval(approvalPath, hash, bytes);
}

Config LoadConfig() {
  // Publishes the check for configCheck before the config is returned.
  auto r = loadConfigFile(ExeDir() / kConfigFileName, configApprovalPath());
  setConfigCheck(r.check);
  return r.config;
}

void setConfigCheck(ConfigCheck check) {
  std::lock_guard lock(gCheckMu);
  gCheck = std::move(check);
}

ConfigCheck configCheck() {
  std::lock_guard lock(gCheckMu);
  return gCheck;
}

} // namespace fy
