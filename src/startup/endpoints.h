// Base addresses of the outside services. Each has a built-in default (the real public service); the
// environment variable FERROWYND_ENDPOINTS may name a JSON object of service name to base address that
// replaces some of them, for tests and mirrors.
#pragma once
#include "util/error.h"
#include <map>
#include <string>
#include <string_view>

namespace fy {

struct Endpoints {
  std::map<std::string, std::string> urls; // service name → base address without a final "/"

  // The base address of a service; an unknown name is a programming error and yields "".
  std::string operator[](std::string_view service) const;
};

// The built-in table.
Endpoints defaultEndpoints();

// `nameServer` is the exception: empty by default (the system's resolver), else "127.0.0.1:<port>", a test
// world's name server asked for every name.
// The defaults overlaid with the file's entries. Every address must be https with a host, or http to a
// loopback host; unknown service names are refused so a typo cannot silently reach the real service.
Result<Endpoints> loadEndpointsFile(const std::string& path);

// The process-wide table: read once from FERROWYND_ENDPOINTS on first use (or by initEndpoints).
const Endpoints& endpoints();
// Replaces the process-wide table (tests and tools that run their own services).
void setEndpoints(Endpoints table);
// Reads FERROWYND_ENDPOINTS now; an error means the named file is unusable and the table stays default.
Result<> initEndpoints();

} // namespace fy
