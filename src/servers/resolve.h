// Name lookups through c-ares, bounded by the caller's deadline (a blocking system lookup could outlive it).
#pragma once
#include "servers/ping.h"

#include <sys/socket.h>

namespace fy {

using Deadline = std::chrono::steady_clock::time_point;

// The addresses of a host name or literal, with `port` filled in.
Result<std::vector<sockaddr_storage>> lookupAddresses(const std::string& host, int port, Deadline until,
                                                      std::stop_token stop);
// The SRV records of `name` in the order the answer gave them.
Result<std::vector<SRVRecord>> lookupSRV(const std::string& name, Deadline until, std::stop_token stop);

} // namespace fy
