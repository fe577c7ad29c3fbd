/*
 * Resolves host names and SRV records with c-ares, on a fresh channel per lookup, so that each
 * lookup stops at the caller's deadline or stop token. lookupAddresses returns IPv4 and IPv6
 * literals directly. Otherwise it works like lookupSRV: it starts an asynchronous query whose
 * callback fills a State on the stack, then calls Channel::drive to poll the channel's sockets
 * until that callback marks it done. The name server is the test override when one is set, else
 * the configured endpoint, else the system's resolver settings. orderSRV sorts records by priority
 * and orders each priority group by weighted random choice.
 */
#include "servers/resolve.h"

#include "startup/endpoints.h"

#include <algorithm>
#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>

namespace fy {
namespace {

std::mutex gNameServerMu;
std::string gNameServer; // guarded by gNameServerMu; empty: the system's resolver configuration

// Owns one c-ares channel and destroys it once, hence no copies; a failed init leaves get() null,
// which each lookup checks before querying.
class Channel {
public:
  Channel() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    ares_options opts{};
    opts.timeout = 1000; // per try, in milliseconds; the caller's deadline bounds the whole lookup
    opts.tries = 3;
    if (ares_init_options(&ch_, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS) {
      ch_ = nullptr;
      return;
    }
    std::string server;
    {
      std::lock_guard lock(gNameServerMu);
      // A test override wins over the configured name server; the value is copied under the lock,
      // so no c-ares call runs while the lock is held.
      server = gNameServer.empty() ? endpoints()["nameServer"] : gNameServer;
    }
    if (!server.empty()) ares_set_servers_ports_csv(ch_, server.c_str());
  }
  ~Channel() {
    if (ch_) ares_destroy(ch_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ares_channel get() const { return ch_; }

  // Runs the queries until `done`, the deadline or a stop.
  Result<> drive(const bool& done, Deadline until, std::stop_token stop) {
    using namespace std::chrono;
    // Each pass checks the stop token and the deadline, polls the sockets c-ares is waiting on,
    // then lets c-ares read or time out; the query callback sets done from inside ares_process_fd.
    while (!done) {
      if (stop.stop_requested()) return fail("stopped", ErrorKind::Canceled);
      auto now = steady_clock::now();
      if (now >= until) return fail("name lookup timed out");
      ares_socket_t socks[ARES_GETSOCK_MAXNUM];
      int bits = ares_getsock(ch_, socks, ARES_GETSOCK_MAXNUM);
      std::vector<pollfd> fds;
      for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short ev = 0;
        if (ARES_GETSOCK_READABLE(bits, i)) ev |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(bits, i)) ev |= POLLOUT;
        if (ev) fds.push_back({socks[i], ev, 0});
      }
      // ares_timeout caps c-ares's next timeout at most, 100 ms, so the loop wakes often enough to
      // notice a stop. With 40 ms left before the deadline and 100 ms from c-ares, poll waits 40
      // ms.
      timeval most{0, 100000}, tv{};
      ares_timeout(ch_, &most, &tv);
      auto wait = std::min(duration_cast<milliseconds>(until - now),
                           milliseconds(tv.tv_sec * 1000 + tv.tv_usec / 1000));
      // The wait is at least 1 ms, so a remaining time under a millisecond still blocks briefly
      // instead of returning at once.
      int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait.count(), 1)));
      if (n <= 0) {
        // With no socket ready, c-ares still gets a call, so it can handle its own timeouts and
        // retries.
        ares_process_fd(ch_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        continue;
      }
      // Errors and hangups count as readable, so c-ares reads the socket and learns that it
      // failed.
      for (const auto& p : fds)
        ares_process_fd(ch_, (p.revents & (POLLIN | POLLERR | POLLHUP)) ? p.fd : ARES_SOCKET_BAD,
                        (p.revents & POLLOUT) ? p.fd : ARES_SOCKET_BAD);
    }
    return {};
  }

private:
  ares_channel ch_ = nullptr;
};

} // namespace

// The value is read only when a Channel is built, so it affects later lookups; an empty text goes
// back to the configured or system name server.
void setNameServerForTests(const std::string& hostPort) {
  std::lock_guard lock(gNameServerMu);
  gNameServer = hostPort;
}

Result<std::vector<sockaddr_storage>> lookupAddresses(const std::string& host, int port, Deadline until,
                                                      std::stop_token stop) {
  std::vector<sockaddr_storage> out;
  sockaddr_storage ss{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  // Literals need no query and no channel; the port is stored in network byte order.
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    return std::vector{ss};
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    return std::vector{ss};
  }

  struct State {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<sockaddr_storage> addrs;
  } state; // outlives the channel, whose destruction may still call back
  Channel ch;
  if (!ch.get()) return fail("name lookup is unavailable");
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  std::string service = std::to_string(port);
  ares_getaddrinfo(
      ch.get(), host.c_str(), service.c_str(), &hints,
      [](void* arg, int status, int, ares_addrinfo* res) {
        auto* st = static_cast<State*>(arg);
        st->done = true;
        st->status = status;
        // A failed lookup may bring no result, but its status is kept all the same; any result is
        // freed here after copying.
        if (!res) return;
        for (auto* n = res->nodes; n; n = n->ai_next) {
          sockaddr_storage a{};
          // A node too large for sockaddr_storage is skipped rather than copied.
          if (n->ai_addrlen > sizeof(a)) continue;
          std::memcpy(&a, n->ai_addr, n->ai_addrlen);
          st->addrs.push_back(a);
        }
        ares_freeaddrinfo(res);
      },
      &state);
  FY_CHECK(ch.drive(state.done, until, stop));
  // A success with no addresses is still an error; the c-ares message is added only when the
  // status itself failed.
  if (state.status != ARES_SUCCESS || state.addrs.empty())
    return fail("no address for " + host +
                (state.status != ARES_SUCCESS ? std::string(": ") + ares_strerror(state.status) : ""));
  return std::move(state.addrs);
}

Result<std::vector<SRVRecord>> lookupSRV(const std::string& name, Deadline until, std::stop_token stop) {
  struct State {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<SRVRecord> records;
  } state;
  Channel ch;
  if (!ch.get()) return fail("name lookup is unavailable");
  ares_query(
      ch.get(), name.c_str(), ns_c_in, ns_t_srv,
      [](void* arg, int status, int, unsigned char* abuf, int alen) {
        auto* st = static_cast<State*>(arg);
        st->done = true;
        st->status = status;
        ares_srv_reply* srv = nullptr;
        if (status != ARES_SUCCESS || ares_parse_srv_reply(abuf, alen, &srv) != ARES_SUCCESS) return;
        for (auto* r = srv; r; r = r->next)
          st->records.push_back({r->priority, r->weight, r->port, r->host ? r->host : ""});
        ares_free_data(srv);
      },
      &state);
  FY_CHECK(ch.drive(state.done, until, stop));
  if (state.status != ARES_SUCCESS) return fail(std::string("SRV lookup: ") + ares_strerror(state.status));
  return std::move(state.records);
}

// Sorts by ascending priority, keeping answer order within ties, then orders each equal-priority
// group by repeated weighted random picks.
std::vector<SRVRecord> orderSRV(std::vector<SRVRecord> records, std::mt19937& rng) {
  std::stable_sort(records.begin(), records.end(),
                   [](const SRVRecord& a, const SRVRecord& b) { return a.priority < b.priority; });
  std::vector<SRVRecord> out;
  out.reserve(records.size());
  for (size_t start = 0; start < records.size();) {
    size_t end = start;
    while (end < records.size() && records[end].priority == records[start].priority)
      ++end;
    std::vector<SRVRecord> group(records.begin() + start, records.begin() + end);
    // Records of weight 0 first, then pick by a random point on the running sum of weights.
    std::stable_partition(group.begin(), group.end(), [](const SRVRecord& r) { return r.weight == 0; });
    while (!group.empty()) {
      uint64_t total = 0;
      for (const auto& r : group)
        total += static_cast<uint64_t>(r.weight);
      // The point is uniform over 0..total. With weights 0, 10 and 30 the total is 40: point 0
      // takes the weight-0 record, 1 to 10 take the 10 and 11 to 40 take the 30. The pick is then
      // removed and the rest drawn again. When every weight is 0, the point is always 0 and the
      // group keeps its order.
      uint64_t point = std::uniform_int_distribution<uint64_t>(0, total)(rng);
      uint64_t sum = 0;
      size_t pick = group.size() - 1;
      for (size_t i = 0; i < group.size(); ++i) {
        sum += static_cast<uint64_t>(group[i].weight);
        if (sum >= point) {
          pick = i;
          break;
        }
      }
      out.push_back(group[pick]);
      group.erase(group.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    start = end;
  }
  return out;
}

} // namespace fy
