// The loopback HTTP server of the web mode: the page, the API, the event stream, and the checks that keep
// other local programs and web sites out.
#pragma once
#include "service/webapp.h"
#include "util/error.h"
#include "util/jobs.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
struct Request;
struct Response;
class ContentReader;
} // namespace httplib

namespace fy {

class GuardedServer;

inline constexpr int kDefaultPort = 47615;
inline constexpr std::chrono::milliseconds kLaunchCodeLife = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds kPingInterval = std::chrono::seconds(20);
inline constexpr const char* kExpiredError =
    "This launcher window has expired \u2014 close it and start the launcher again.";

class WebServer {
public:
  // Listens on 127.0.0.1:port, else on a port the system picks; serves in the background.
  static Result<std::unique_ptr<WebServer>> Start(WebApp& app, int port = kDefaultPort);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  void Close();
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& origin() const { return origin_; }
  // The window's start address: a one-time launch code, never the token itself (a browser's command line is
  // readable by every local user). Each opening of the window needs a fresh one. Tests shorten `life`.
  std::string startAddress(std::chrono::milliseconds life = kLaunchCodeLife);
  void SetFocus(std::function<void()> focus);
  // How often an idle event stream sends a comment to stay open; streams opened later use the new value.
  void SetPingInterval(std::chrono::milliseconds every);
  // The one deadline for a request's whole header (10 s); tests shorten it.
  void SetHeaderLimit(std::chrono::milliseconds limit);

  // The icon version of the embedded favicons (also keys the browser's favicon cache).
  static std::string iconVersion();

private:
  WebServer(WebApp& app);
  void routes();
  bool authorized(const httplib::Request& req) const;
  bool sameOrigin(const std::string& origin) const;
  void handle(const httplib::Request& req, httplib::Response& res, const std::string* body);
  void handleUpload(const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader* reader);

  WebApp& app_;
  std::unique_ptr<GuardedServer> srv_;
  std::thread thread_;
  int port_ = 0;
  std::string token_, origin_, host_, hostAlt_;
  std::mutex mu_;
  std::map<std::string, std::chrono::steady_clock::time_point> codes_; // launch code → expiry
  std::function<void()> focus_;
  std::chrono::milliseconds pingEvery_ = kPingInterval;
  Jobs focusers_; // hand-overs still bringing the window forward; finished ones are joined
  bool closed_ = false;
};

// The prepared page: index.html with the favicon links carrying the icon version.
std::string loadIndex();
std::string staticETag(std::string_view path);

} // namespace fy
