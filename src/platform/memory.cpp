#include "platform/platform.h"

#include <sys/sysinfo.h>

namespace fy {

int64_t totalMemoryMB() {
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return 0;
  unsigned long long bytes = static_cast<unsigned long long>(si.totalram) * si.mem_unit;
  return static_cast<int64_t>(bytes / (1024ULL * 1024ULL));
}

} // namespace fy
