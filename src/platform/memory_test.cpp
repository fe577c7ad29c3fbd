/*
 * Checks totalMemoryMB with injected sysinfo readers, including the 8192 fallback, and then
 * against the real kernel call.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>

namespace fy {
namespace {

TEST(TotalMemory, WhatTheKernelReportsOrTheFallback) {
  struct Case {
    const char* what;
    int (*read)(struct ::sysinfo*);
    int64_t want;
  };
  const Case cases[] = {
      {"the call fails", [](struct ::sysinfo*) { return -1; }, 8192},
      {"no memory reported",
       [](struct ::sysinfo* si) {
         si->totalram = 0;
         si->mem_unit = 1;
         return 0;
       },
       8192},
      {"16 GiB in pages of 4 KiB",
       [](struct ::sysinfo* si) {
         // 4 << 20 = 4194304 units of 4096 bytes make 16 GiB, which is 16384 MiB.
         si->totalram = 4u << 20;
         si->mem_unit = 4096;
         return 0;
       },
       16384},
  };
  for (const auto& c : cases)
    EXPECT_EQ(totalMemoryMB(c.read), c.want) << c.what;

  struct ::sysinfo si {};
  ASSERT_EQ(::sysinfo(&si), 0);
  // The shift by 20 is the same division by 1024 * 1024.
  EXPECT_EQ(totalMemoryMB(),
            static_cast<int64_t>(static_cast<unsigned long long>(si.totalram) * si.mem_unit >> 20));
}

} // namespace
} // namespace fy
