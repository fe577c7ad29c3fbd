// The client pack's place in the core: the check at start that announces a newer published pack, and the
// check of the files that records the pack version in place.
#include "service/webapp.h"

#include "util/jobs.h"
#include "util/text.h"

namespace fy {

namespace {

constexpr auto kPackCheckLimit = std::chrono::seconds(20);

// Stops when `outer` stops or `limit` has passed, whichever comes first.
class Deadline {
public:
  Deadline(std::stop_token outer, std::chrono::milliseconds limit)
      : onOuter_(outer, [this] { source_.request_stop(); }), timer_([this, limit](std::stop_token done) {
          sleepFor(done, limit);
          source_.request_stop();
        }) {}
  std::stop_token token() const { return source_.get_token(); }

private:
  std::stop_source source_;
  std::stop_callback<std::function<void()>> onOuter_;
  std::jthread timer_; // joined first: it uses source_
};

} // namespace

void WebApp::checkPackAtStart() {
  const std::string installedVersion = InstalledPack(inst_).Version;
  {
    std::lock_guard lock(mu);
    packVer = installedVersion;
  }
  if (trimSpace(cfg_.clientPack.manifestUrl).empty()) return;
  // Said once a run: without a key anyone who can answer for the manifest's address chooses the pack.
  if (trimSpace(cfg_.clientPack.publicKey).empty())
    appendLog(
        {"client pack: no clientPack.publicKey is configured, so pack.json is accepted without a signature"},
        false);
  inBackground([this](std::stop_token stop) {
    Deadline deadline(stop, kPackCheckLimit);
    auto m = FetchPackManifest(inst_, deadline.token());
    if (!m) return; // the start will say what is wrong; at this point nothing is announced
    {
      std::lock_guard lock(mu);
      if (m->Version == packVer) return;
      packNew = m->Version;
    }
    changed();
  });
}

Result<PackResult> WebApp::prepareFiles(std::stop_token stop) {
  PackResult r = FY_TRY(PrepareLaunch(inst_, stop));
  if (!r.Version.empty()) {
    std::lock_guard lock(mu);
    packVer = r.Version;
    if (packNew == packVer) packNew.clear();
  }
  changed();
  return r;
}

} // namespace fy
