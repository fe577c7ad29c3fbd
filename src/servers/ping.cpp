/*
 * Implements the status ping. It resolves the host, connects, sends a handshake and a status
 * request, reads one length-prefixed status packet, parses its JSON into a ServerStatus, then
 * times the reply to a ping packet. Conn owns a non-blocking socket and makes every connect, send
 * and receive wait in one poll loop bound to a single deadline and stop token, so lookup, connect
 * and all reads share PingServer's one timeout. The VarInt and framing helpers build and parse
 * packets, and flattenAt, CleanMOTD and clampedInt turn the reply's JSON into bounded strings and
 * counts. resolveSRV may replace the host and port before PingServer runs.
 */
#include "servers/ping.h"

#include "servers/resolve.h"
#include "util/text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fy {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A connection whose every read and write ends by one deadline.
class Conn {
public:
  // The deadline and stop token are fixed at construction. fd_ stays -1 until connect succeeds,
  // and the destructor closes it only then.
  Conn(Deadline until, std::stop_token stop) : until_(until), stop_(std::move(stop)) {}
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Result<> connect(const std::vector<sockaddr_storage>& addrs) {
    std::string last = "no address";
    // Addresses are tried in the order given, each with its own socket, and the text of the last
    // failure is what gets reported.
    for (const auto& a : addrs) {
      int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        last = std::strerror(errno);
        continue;
      }
      // The length must match the family, since sockaddr_storage is larger than either address
      // type.
      socklen_t len = a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
      // A non-blocking connect normally returns EINPROGRESS. Completion shows as writability, and
      // SO_ERROR then tells success from failure, e.g. "Connection refused" for a closed port.
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), len) == 0 || errno == EINPROGRESS) {
        auto r = wait(fd, POLLOUT);
        int err = 0;
        socklen_t el = sizeof err;
        if (r && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0) {
          fd_ = fd;
          return {};
        }
        // When the wait itself failed (timeout or stop), its message is kept instead.
        last = r ? std::strerror(err) : r.error().text;
      } else {
        last = std::strerror(errno);
      }
      ::close(fd);
      // Later addresses are skipped once the deadline has passed or a stop was requested.
      if (Clock::now() >= until_ || stop_.stop_requested()) break;
    }
    return fail(last);
  }

  Result<> writeAll(std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL keeps a peer that closed the connection from raising SIGPIPE; the failure
      // comes back as an errno instead.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      // A zero return and EAGAIN or EINTR all fall through to waiting for writability again.
      if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(std::strerror(errno));
      FY_CHECK(wait(fd_, POLLOUT));
    }
    return {};
  }

  // Exactly n bytes, however the peer splits them.
  Result<> readFull(char* p, size_t n) {
    while (n > 0) {
      ssize_t got = ::recv(fd_, p, n, 0);
      if (got > 0) {
        p += got;
        n -= static_cast<size_t>(got);
        continue;
      }
      // A zero return means the peer closed before n bytes arrived.
      if (got == 0) return fail("connection closed");
      if (errno != EAGAIN && errno != EINTR) return fail(std::strerror(errno));
      FY_CHECK(wait(fd_, POLLIN));
    }
    return {};
  }

  Result<uint8_t> byte() {
    char c = 0;
    FY_CHECK(readFull(&c, 1));
    return static_cast<uint8_t>(c);
  }

private:
  // Waits in short slices so a stop is noticed soon.
  Result<> wait(int fd, short events) {
    for (;;) {
      if (stop_.stop_requested()) return fail("stopped", ErrorKind::Canceled);
      auto left = std::chrono::duration_cast<milliseconds>(until_ - Clock::now());
      if (left.count() <= 0) return fail("connection timed out");
      pollfd p{fd, events, 0};
      // Each poll lasts at most 100 ms, so a stop is seen within about that long even under a long
      // deadline. EINTR simply loops.
      int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
      if (n > 0) return {};
      if (n < 0 && errno != EINTR) return fail(std::strerror(errno));
    }
  }

  int fd_ = -1;
  Deadline until_;
  std::stop_token stop_;
};

Result<std::pair<int32_t, std::string>> readPacket(Conn& c) {
  // The length is read one byte at a time from the socket, and the body then arrives through a
  // single readFull.
  auto len = readVarInt([&] { return c.byte(); });
  if (!len) return fail(len.error());
  // Checked before anything is allocated for it: a negative or huge length is refused here.
  if (*len < 1 || *len > kMaxPacket) return fail("bad packet length");
  std::string body(static_cast<size_t>(*len), '\0');
  FY_CHECK(c.readFull(body.data(), body.size()));
  size_t at = 0;
  // The packet id is a VarInt read from the body itself. Its bytes are skipped, and the rest of
  // the body is the payload.
  auto id = readVarInt([&]() -> Result<uint8_t> {
    if (at >= body.size()) return fail("short packet");
    return static_cast<uint8_t>(body[at++]);
  });
  if (!id) return fail(id.error());
  return std::make_pair(*id, body.substr(at));
}

// Nesting of arrays and objects, strings skipped: the status text is refused before parsing when deeper
// than a chat component may be.
bool withinDepth(std::string_view text, int limit) {
  // Closers are not matched against openers; only the count of open brackets outside strings is
  // compared, so with a limit of 32 the 33rd nested opener refuses.
  int depth = 0;
  bool inString = false, escaped = false;
  for (char ch : text) {
    // Brackets inside strings do not count, including those after an escaped quote.
    if (inString) {
      if (escaped)
        escaped = false;
      else if (ch == '\\')
        escaped = true;
      else if (ch == '"')
        inString = false;
    } else if (ch == '"') {
      inString = true;
    } else if (ch == '[' || ch == '{') {
      if (++depth > limit) return false;
    } else if (ch == ']' || ch == '}') {
      --depth;
    }
  }
  return true;
}

// A count from the reply, held to [lo, hi] whatever its JSON type.
int clampedInt(const json::Json& v, int lo, int hi) {
  double d = 0;
  // An integer is clamped to [lo, hi] and a float is clamped as a double. Any other type counts as
  // 0 before clamping, so a protocol sent as the string "47" gives 0.
  if (v.is_number_integer()) return static_cast<int>(std::clamp<int64_t>(v.get<int64_t>(), lo, hi));
  if (v.is_number_unsigned())
    return v.get<uint64_t>() > static_cast<uint64_t>(hi) ? hi : static_cast<int>(v.get<uint64_t>());
  if (v.is_number_float()) d = v.get<double>();
  return static_cast<int>(std::clamp(d, static_cast<double>(lo), static_cast<double>(hi)));
}

const json::Json& member(const json::Json& obj, const char* key) {
  // One shared null stands for a missing key or a non-object, so lookups chain without checks:
  // member(member(j, "players"), "online") is null when players is absent.
  static const json::Json none;
  if (!obj.is_object()) return none;
  auto it = obj.find(key);
  return it == obj.end() ? none : *it;
}

std::string flattenAt(const json::Json& v, int depth) {
  // Depth starts at 1 for the top value, so at most 32 levels contribute text. Forty nested
  // objects give 32 x's, and numbers and null give nothing.
  if (depth > kMaxChatDepth) return {};
  if (v.is_string()) return v.get<std::string>();
  std::string out;
  if (v.is_array()) {
    for (const auto& e : v)
      out += flattenAt(e, depth + 1);
  } else if (v.is_object()) {
    // Only a string text counts, so a text of 7 or an extra that is not a list adds nothing.
    if (auto& t = member(v, "text"); t.is_string()) out += t.get<std::string>();
    if (auto& extra = member(v, "extra"); extra.is_array())
      for (const auto& e : extra)
        out += flattenAt(e, depth + 1);
  }
  return out;
}

std::string unixMillis() {
  auto ms =
      std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The current time in milliseconds as 8 big-endian bytes, used as the ping packet's payload.
  std::string b(8, '\0');
  for (int i = 0; i < 8; ++i)
    b[i] = static_cast<char>((static_cast<uint64_t>(ms) >> (56 - 8 * i)) & 0xFF);
  return b;
}

} // namespace

Result<int32_t> readVarInt(const std::function<Result<uint8_t>()>& next) {
  uint32_t v = 0;
  // Each byte carries seven bits, lowest group first, and a set high bit means more follows. Bits
  // of the fifth byte past bit 31 are shifted out, e.g. ff ff ff ff 0f gives -1, and a sixth byte
  // is never read.
  for (int i = 0; i < 5; ++i) {
    uint8_t b = FY_TRY(next());
    v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return static_cast<int32_t>(v);
  }
  return fail("VarInt too big");
}

std::string writeVarInt(int32_t value) {
  // Working on the unsigned bits makes every negative value take five bytes: 300 gives ac 02 and
  // -1 gives ff ff ff ff 0f.
  auto v = static_cast<uint32_t>(value);
  std::string out;
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    out += static_cast<char>(v ? (b | 0x80) : b);
  } while (v);
  return out;
}

std::string framePacket(int32_t id, std::string_view payload) {
  // The length prefix counts the id and the payload, so id 0 with an empty payload gives 01 00.
  std::string body = writeVarInt(id) + std::string(payload);
  return writeVarInt(static_cast<int32_t>(body.size())) + body;
}

std::string HandshakePacket(std::string_view host, uint16_t port, int protocol) {
  // The handshake holds the protocol, the host length and host, the port big-endian, then next
  // state 1 for status. For a.b:25565 at 47 the framed packet is 09 00 2f 03 61 2e 62 63 dd 01.
  std::string p = writeVarInt(protocol) + writeVarInt(static_cast<int32_t>(host.size())) + std::string(host);
  p += static_cast<char>(port >> 8);
  p += static_cast<char>(port & 0xFF);
  p += writeVarInt(1);
  return framePacket(0, p);
}

std::string flattenChat(const json::Json& value) {
  return flattenAt(value, 1);
}

std::string CleanMOTD(const json::Json& description) {
  // A § followed by one colour or format letter. § is two bytes in UTF-8, and RE2 matches it as
  // one character by default.
  static const RE2 codes("§[0-9a-fk-orA-FK-OR]");
  std::string text = flattenChat(description);
  RE2::GlobalReplace(&text, codes, "");
  std::string out;
  bool blank = false;
  // Any run of white space becomes one blank. Leading and trailing runs vanish, since a blank is
  // written only before a later non-blank and only after text is already out.
  for (unsigned char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += static_cast<char>(c);
  }
  return out;
}

ServerStatus PingServer(const std::string& host, int port, std::chrono::milliseconds timeout,
                        std::stop_token stop) {
  ServerStatus st;
  // One deadline covers the whole call: lookup, connect, writes and reads all measure the time
  // left against it.
  Deadline until = Clock::now() + timeout;
  auto addrs = lookupAddresses(host, port, until, stop);
  if (!addrs) {
    st.error = addrs.error().text;
    return st;
  }
  Conn c(until, stop);
  if (auto r = c.connect(*addrs); !r) {
    st.error = r.error().text;
    return st;
  }
  // The handshake and the empty status request (id 0) go out in one write.
  auto hello = HandshakePacket(host, static_cast<uint16_t>(port), kStatusProtocol) + framePacket(0, "");
  if (auto r = c.writeAll(hello); !r) {
    st.error = r.error().text;
    return st;
  }
  auto reply = readPacket(c);
  // Any framing failure, a timeout, a stop or a wrong packet id all give this one text.
  if (!reply || reply->first != 0) {
    st.error = "no status response";
    return st;
  }
  const std::string& payload = reply->second;
  size_t at = 0;
  auto textLen = readVarInt([&]() -> Result<uint8_t> {
    if (at >= payload.size()) return fail("short");
    return static_cast<uint8_t>(payload[at++]);
  });
  // The JSON string's length must fit in what is left of the payload; any bytes after it are
  // ignored.
  if (!textLen || *textLen < 0 || static_cast<size_t>(*textLen) > payload.size() - at) {
    st.error = "bad status response";
    return st;
  }
  std::string_view text(payload.data() + at, static_cast<size_t>(*textLen));
  // Text that is too deep is refused before json::parse ever sees it.
  auto doc = withinDepth(text, kMaxChatDepth) ? json::parse(text) : fail("too deep");
  if (!doc || !doc->is_object()) {
    st.error = "invalid status JSON";
    return st;
  }
  const auto& j = *doc;
  // From here on the server counts as online even when every field below is missing or malformed;
  // such fields keep their defaults.
  st.online = true;
  st.motd = CleanMOTD(member(j, "description"));
  const auto& version = member(j, "version");
  if (auto& n = member(version, "name"); n.is_string()) st.version = n.get<std::string>();
  st.protocol = clampedInt(member(version, "protocol"), INT_MIN, INT_MAX);
  const auto& players = member(j, "players");
  st.players = clampedInt(member(players, "online"), 0, INT_MAX);
  st.max = clampedInt(member(players, "max"), 0, INT_MAX);
  // At most 20 names are kept, and only names passing isPlayerName count, so invalid entries do
  // not use up the 20.
  if (auto& sample = member(players, "sample"); sample.is_array())
    for (const auto& p : sample) {
      if (st.sample.size() >= 20) break;
      auto& name = member(p, "name");
      if (name.is_string() && isPlayerName(name.get<std::string>()))
        st.sample.push_back(name.get<std::string>());
    }
  // A bad icon only leaves favicon and icon empty; decodeFavicon's result does not affect online.
  if (auto& fav = member(j, "favicon"); fav.is_string())
    decodeFavicon(fav.get<std::string>(), st.favicon, st.icon);

  // The round trip is timed from just before the ping write to the reply with id 1. Any failure
  // here leaves ping at 0 but keeps the status already read.
  auto sent = Clock::now();
  if (c.writeAll(framePacket(1, unixMillis()))) {
    auto pong = readPacket(c);
    if (pong && pong->first == 1) {
      auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count();
      // Clamped to at least 1 so a sub-millisecond loopback reply still differs from 0, which
      // means not measured.
      st.ping = static_cast<int>(std::clamp<int64_t>(ms, 1, INT_MAX));
    }
  }
  return st;
}

bool isIPLiteral(std::string_view host) {
  // inet_pton needs a NUL-terminated string, hence the copy.
  std::string h(host);
  in6_addr v6{};
  in_addr v4{};
  return inet_pton(AF_INET, h.c_str(), &v4) == 1 || inet_pton(AF_INET6, h.c_str(), &v6) == 1;
}

bool isHostName(std::string_view host) {
  static const RE2 re(
      R"(^[A-Za-z0-9]([A-Za-z0-9-]{0,62}[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]{0,62}[A-Za-z0-9])?)*$)");
  return RE2::FullMatch(host, re);
}

std::pair<std::string, int> resolveSRV(const std::string& host, int port, std::chrono::milliseconds limit,
                                       std::stop_token stop) {
  // Only the default port leads to a lookup, and an IP literal is never looked up.
  if (port != 25565 || isIPLiteral(host)) return {host, port};
  auto records = lookupSRV("_minecraft._tcp." + host, Clock::now() + limit, stop);
  // A failed lookup or an empty answer gives the host as given on 25565, the only port that
  // reaches this line.
  if (!records || records->empty()) return {host, 25565};
  // One generator per thread, seeded once, drives the weighted order within a priority.
  thread_local std::mt19937 rng{std::random_device{}()};
  SRVRecord first = orderSRV(std::move(*records), rng).front();
  std::string target = first.target;
  // A target may end with the root dot, which is removed before validation, e.g. mc.example.
  // becomes mc.example.
  if (target.ends_with(".")) target.pop_back();
  // An unusable first record does not fall back to later records; the original host is used
  // instead.
  if (target.empty() || first.port == 0 || !(isIPLiteral(target) || isHostName(target))) return {host, 25565};
  return {target, first.port};
}

ServerStatus pingResolved(const std::string& host, int port, std::chrono::milliseconds timeout,
                          std::stop_token stop) {
  // The SRV lookup runs first under its own kSRVLimit, apart from the ping's timeout.
  auto [h, p] = resolveSRV(host, port, kSRVLimit, stop);
  return PingServer(h, p, timeout, stop);
}

} // namespace fy
