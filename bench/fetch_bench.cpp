// Installs the world's asset objects and big jars with fetchAll and prints the seconds it took.
// Usage: fetch_bench <world base address> <empty target folder>
#include "install/download.h"
#include "util/http.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fetch_bench <world base> <target folder>\n");
    return 2;
  }
  std::string base = argv[1];
  std::filesystem::path target = argv[2];
  fy::http::Client c;
  auto man = c.send({.url = base + "/_world/manifest"});
  if (!man) {
    std::fprintf(stderr, "%s\n", man.error().text.c_str());
    return 1;
  }
  auto j = fy::json::parse(man->body);
  std::vector<fy::download> list;
  for (const char* svc : {"mojangResources", "mojangMeta", "forgeMaven"})
    for (const auto& f : (*j)["services"][svc]["files"]) {
      std::string p = f["path"];
      list.push_back({{f["url"]}, target / svc / p.substr(1), f["sha1"], "", f["size"]});
    }
  auto in = fy::NewInstaller(target, fy::Config{});
  auto t0 = std::chrono::steady_clock::now();
  auto r = in.fetchAll({}, "bench", list);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().text.c_str());
    return 1;
  }
  std::printf("%zu %.3f\n", list.size(), s);
  return 0;
}
