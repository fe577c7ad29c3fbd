#include "platform/platform.h"

#include <sys/sysinfo.h>

namespace fy {

int64_t totalMemoryMB(int (*read)(struct ::sysinfo*)) {
  struct ::sysinfo si {};
  if ((read ? read : ::sysinfo)(&si) != 0) return kUnknownMemoryMB;
  unsigned long long bytes = static_cast<unsigned long long>(si.totalram) * si.mem_unit;
  int64_t mb = static_cast<int64_t>(bytes / (1024ULL * 1024ULL));
  // Zero would leave the game no memory to be given.
  return mb > 0 ? mb : kUnknownMemoryMB;
}

} // namespace fy
