// The server list ping of the 1.8 protocol (47): message of the day, version, players, icon and round trip,
// and the _minecraft._tcp SRV lookup that comes before a ping or a join.
#pragma once
#include "util/error.h"
#include "util/json.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fy {

// A decoded picture: 8-bit RGBA, not premultiplied, rows top to bottom.
struct NRGBA {
  int width = 0, height = 0;
  std::vector<uint8_t> pix;
};

// The outcome of one status ping of a server.
struct ServerStatus {
  bool online = false;
  std::string motd, version;
  int protocol = 0;
  int players = 0, max = 0;
  int ping = 0; // round trip in milliseconds, at least 1 when measured; 0 when the ping exchange failed
  std::string favicon; // the icon's PNG bytes as received
  NRGBA icon;          // the icon decoded, when it was valid
  std::vector<std::string> sample;
  std::string error; // why the server counts as offline
};

inline constexpr int kStatusProtocol = 47;
inline constexpr int32_t kMaxPacket = 2 * 1024 * 1024;
inline constexpr int kMaxChatDepth = 32;
inline constexpr std::chrono::milliseconds kSRVLimit{3000};

// Reads one VarInt from `next` (one byte a call): "VarInt too big" after five bytes that all continue.
Result<int32_t> readVarInt(const std::function<Result<uint8_t>()>& next);
std::string writeVarInt(int32_t v);
std::string framePacket(int32_t id, std::string_view payload);
std::string HandshakePacket(std::string_view host, uint16_t port, int protocol);

// The text of a chat component (a text, a list or an object with `text` and `extra`), nested at most 32 deep.
std::string flattenChat(const json::Json& value);
// flattenChat without formatting codes, white space collapsed to single blanks.
std::string CleanMOTD(const json::Json& description);

// Never fails: an unreachable or broken server gives `online` false and the reason in `error`. Name
// resolution, connecting and every read share the one limit; a stop ends the ping early.
ServerStatus PingServer(const std::string& host, int port, std::chrono::milliseconds timeout,
                        std::stop_token stop = {});

struct SRVRecord {
  int priority = 0, weight = 0, port = 0;
  std::string target;
};
// Priority order, and within one priority the weighted random order of RFC 2782.
std::vector<SRVRecord> orderSRV(std::vector<SRVRecord> records, std::mt19937& rng);

// The host and port to connect to: the first _minecraft._tcp SRV record's, looked up only for port 25565
// and a host name; otherwise, or when there is no usable record, the host and port as given.
std::pair<std::string, int> resolveSRV(const std::string& host, int port,
                                       std::chrono::milliseconds limit = kSRVLimit,
                                       std::stop_token stop = {});
// resolveSRV, then PingServer with the answer.
ServerStatus pingResolved(const std::string& host, int port, std::chrono::milliseconds timeout,
                          std::stop_token stop = {});

// For tests: every lookup asks this name server ("127.0.0.1:5353"); empty restores the system's.
void setNameServerForTests(const std::string& hostPort);

bool isIPLiteral(std::string_view host);
// Dot-separated labels of letters, digits and inner hyphens, each 1 to 63 long.
bool isHostName(std::string_view host);

// The icon of a status reply: "data:image/png;base64," with a PNG of at most 256×256, decoded.
bool decodeFavicon(std::string_view favicon, std::string& png, NRGBA& image);

} // namespace fy
