/*
 * Keeps the process-wide table of outside service base addresses. It starts from built-in
 * defaults, which an optional JSON file named by FERROWYND_ENDPOINTS may override. Access goes
 * through a mutex-guarded global. endpoints() loads the table lazily on first use. setEndpoints
 * and initEndpoints replace it wholesale.
 */
#include "startup/endpoints.h"

#include "util/files.h"
#include "util/json.h"
#include "util/text.h"
#include "util/url.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace fy {

namespace {

// gMu guards gTable and gLoaded. gLoaded turns true on the first init or set, so the environment
// is read at most once unless initEndpoints is called again.
std::mutex gMu;
Endpoints gTable;
bool gLoaded = false;

Result<> checkBase(const std::string& service, const std::string& address) {
  if (service == "nameServer") {
    // A name server of a test world, asked for every name instead of the system's: loopback only.
    static constexpr std::string_view kLoopback = "127.0.0.1:";
    std::string_view port = std::string_view(address).substr(std::min(address.size(), kLoopback.size()));
    if (!address.starts_with(kLoopback) || port.empty() || port.size() > 5 ||
        !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
      return fail("endpoint \"nameServer\" must be 127.0.0.1:<port>");
    return {};
  }
  auto u = parseURL(address);
  if (!u) return fail("endpoint " + quote(service) + ": " + u.error().text);
  if (u->host.empty()) return fail("endpoint " + quote(service) + " has no host");
  if (!checkURL(address))
    return fail("endpoint " + quote(service) + " must be https, or http to a loopback host");
  return {};
}

} // namespace

// An unknown service name yields an empty string, never an error.
std::string Endpoints::operator[](std::string_view service) const {
  auto it = urls.find(std::string(service));
  return it == urls.end() ? std::string() : it->second;
}

Endpoints defaultEndpoints() {
  return Endpoints{{
      {"adoptium", "https://api.adoptium.net"},
      {"avatars", "https://mc-heads.net"},
      {"curseforge", "https://api.curseforge.com"},
      {"discord", "https://discord.com"},
      {"forgeMaven", "https://maven.minecraftforge.net"},
      {"mavenCentral", "https://repo1.maven.org/maven2"},
      {"mojangApi", "https://api.mojang.com"},
      {"mojangLibraries", "https://libraries.minecraft.net"},
      {"mojangMeta", "https://piston-meta.mojang.com"},
      {"mojangResources", "https://resources.download.minecraft.net"},
      {"modrinth", "https://api.modrinth.com"},
      {"nameServer", ""},
      {"optifine", "https://optifine.net"},
      {"sessionServer", "https://sessionserver.mojang.com"},
      {"tebex", "https://headless.tebex.io"},
      {"textures", "https://textures.minecraft.net"},
  }};
}

Result<Endpoints> loadEndpointsFile(const std::string& path) {
  auto wrapErr = [&](Error e) { return wrap("FERROWYND_ENDPOINTS " + path, std::move(e)); };
  // Reading is capped at 1 << 20, that is 1048576 bytes.
  auto bytes = readFile(path, 1 << 20);
  if (!bytes) return fail(wrapErr(bytes.error()));
  auto doc = json::parse(*bytes);
  if (!doc) return fail(wrapErr(doc.error()));
  if (!doc->is_object()) return fail(wrapErr(Error{"expected an object of service name to address"}));
  // The file overrides the defaults entry by entry, so it only needs to name the services it
  // changes.
  Endpoints table = defaultEndpoints();
  for (const auto& [name, value] : doc->items()) {
    // Only names already in the default table are accepted, which catches misspelt service keys.
    if (!table.urls.contains(name)) return fail(wrapErr(Error{"unknown service " + quote(name)}));
    if (!value.is_string()) return fail(wrapErr(Error{"the address of " + quote(name) + " must be a text"}));
    std::string address(trim(value.get<std::string>(), " \t\r\n/"));
    if (auto ok = checkBase(name, address); !ok) return fail(wrapErr(ok.error()));
    table.urls[name] = address;
  }
  return table;
}

Result<> initEndpoints() {
  std::lock_guard lock(gMu);
  // The flag and the defaults are set before the file is read. If the load fails, the error is
  // returned and the defaults set here stay in use.
  gLoaded = true;
  gTable = defaultEndpoints();
  const char* path = std::getenv("FERROWYND_ENDPOINTS");
  if (!path || !*path) return {};
  gTable = FY_TRY(loadEndpointsFile(path));
  return {};
}

void setEndpoints(Endpoints table) {
  std::lock_guard lock(gMu);
  gLoaded = true;
  gTable = std::move(table);
}

const Endpoints& endpoints() {
  {
    std::lock_guard lock(gMu);
    if (gLoaded) return gTable;
  }
  (void)initEndpoints();
  return gTable;
}

} // namespace fy
