#include "startup/endpoints.h"

#include "util/files.h"
#include "util/testing.h"

#include <gtest/gtest.h>

namespace fy {
namespace {

TEST(Endpoints, FileOverridesSomeServices) {
  testing::TempDir dir;
  ASSERT_TRUE(writeFile(dir / "e.json",
                        R"({"forgeMaven":"http://127.0.0.1:4000/maven/","modrinth":"https://mirror.example",)"
                        R"("nameServer":"127.0.0.1:5353"})"));
  auto e = loadEndpointsFile((dir / "e.json").string());
  ASSERT_TRUE(e) << e.error().text;
  EXPECT_EQ((*e)["forgeMaven"], "http://127.0.0.1:4000/maven");
  EXPECT_EQ((*e)["modrinth"], "https://mirror.example");
  EXPECT_EQ((*e)["adoptium"], defaultEndpoints()["adoptium"]);
  EXPECT_EQ((*e)["nameServer"], "127.0.0.1:5353");
  EXPECT_EQ(defaultEndpoints()["nameServer"], ""); // the system's resolver
}

TEST(Endpoints, RefusedFiles) {
  const char* cases[] = {
      R"({"forgeMaven":"http://maven.example"})", // plain http off the machine
      R"({"forgeMaven":"ftp://127.0.0.1"})",      // other schemes
      R"({"forgeMaven":"https://"})",             // no host
      R"({"forgMaven":"https://x.example"})",     // unknown service: a typo must not fall back silently
      R"({"forgeMaven":1})",
      R"({"nameServer":"8.8.8.8:53"})", // names are asked off the machine only through the system's resolver
      R"({"nameServer":"127.0.0.1"})",
      R"({"nameServer":"127.0.0.1:53x"})",
      R"({"nameServer":"http://127.0.0.1:53"})",
      R"(["x"])",
      "{",
  };
  for (const char* text : cases) {
    testing::TempDir dir;
    ASSERT_TRUE(writeFile(dir / "e.json", text));
    auto e = loadEndpointsFile((dir / "e.json").string());
    EXPECT_FALSE(e) << text;
    if (!e) {
      EXPECT_NE(e.error().text.find("FERROWYND_ENDPOINTS"), std::string::npos);
    }
  }
  EXPECT_FALSE(loadEndpointsFile("/nonexistent/endpoints.json"));
}

} // namespace
} // namespace fy
