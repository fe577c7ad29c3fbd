/*
 * Tests the argument, UUID and Java-binary checks. A table of whole argument strings is paired
 * with the verdict each should get. Further cases cover the exact wording of both failure messages
 * and the 33-word limit. Fixed offline UUIDs are checked along with their version and variant
 * digits, and path names that are or aren't Java launchers.
 */
#include "install/launchargs.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

TEST(JVMArgs, Table) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Each text is parsed as a whole, so a single refused word makes its case fail. The IPv4
  // property passes in both spellings because the exception ignores case.
  const Case cases[] = {
      {"", true},
      {"  -Xmx4G   -Xms512m\t-Xss2m -Xmn128M", true},
      {"-XX:+UseG1GC -XX:-UseAdaptiveSizePolicy -XX:MaxGCPauseMillis=50 -XX:G1HeapRegionSize=32M", true},
      {"-XX:MaxRAMPercentage=75%", true},
      {"-Dfml.readTimeout=180 -Djava.net.preferIPv4Stack=true -DJAVA.NET.PREFERIPV4STACK=1", true},
      {"-Dlog4j2.formatMsgNoLookups=true", false}, // protected prefix
      {"-Djava.library.path=/tmp", false},
      {"-Dorg.lwjgl.librarypath=/tmp", false},
      {"-DFML.coreMods.load=x", false},
      {"-Dferrowynd.token=1", false},
      {"-XX:OnError=sh", false},
      {"-XX:+CrashOnOutOfMemoryError", false}, // "onoutofmemory" anywhere
      {"-Dx=onerror", false},
      {"-jar evil.jar", false},
      {"-javaagent:/tmp/a.jar", false},
      {"-Dname=with space", false},
      {"-Xmx4Gb", false},
      {"-cp /tmp", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseJVMArgs(c.text).has_value(), c.ok) << c.text;
  // The acceptable -Xmx2G before it doesn't hide the failure; the message quotes the refused word.
  auto r = ParseJVMArgs("-Xmx2G -javaagent:x.jar");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Java argument \"-javaagent:x.jar\" isn't allowed. Use memory (-Xmx\u2026), -XX: "
                            "tuning flags or -Dname=value");
  std::string many;
  // Thirty-three copies of an accepted argument: one over the limit, so only the count can fail.
  for (int i = 0; i < 33; ++i)
    many += " -Xmx1G";
  auto tooMany = ParseJVMArgs(many);
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().text, "too many extra Java arguments");
  // Leading, trailing and doubled spaces produce no empty words.
  EXPECT_EQ(ParseJVMArgs(" -Xmx1G  -XX:+UseG1GC ")->size(), 2u);
}

TEST(OfflineUUID, NameBasedVersion3) {
  // The identity the game itself gives an offline player.
  EXPECT_EQ(OfflineUUID("Steve"), "5627dd98e6be3c21b8a8e92344183641");
  EXPECT_EQ(OfflineUUID("Notch"), "b50ad385829d3141a2167e7d7539ba7f");
  std::string u = OfflineUUID("Alex_1");
  EXPECT_EQ(u.size(), 32u);
  // Hex digit 12 is the version nibble set from byte 6.
  EXPECT_EQ(u[12], '3');
  // Hex digit 16 carries the variant bits set from byte 8.
  EXPECT_TRUE(std::string("89ab").find(u[16]) != std::string::npos);
  EXPECT_EQ(hyphenatedUUID("5627dd98e6be3c21b8a8e92344183641"), "5627dd98-e6be-3c21-b8a8-e92344183641");
}

TEST(JavaBinary, Names) {
  for (const char* p : {"/usr/bin/java", "C:/jre/bin/javaw.exe", "JAVA.EXE", "/x/javaw"})
    EXPECT_TRUE(isJavaBinary(p)) << p;
  // javac and java.sh differ in name; a trailing slash and the empty string leave no file name at
  // all.
  for (const char* p : {"/usr/bin/javac", "/x/java.sh", "/x/java/", ""})
    EXPECT_FALSE(isJavaBinary(p)) << p;
}

} // namespace
} // namespace fy
