// Installs the whole client from the test world, then re-checks every file's digest of the installed client
// (on every core) round after round. Prints the install's seconds, the number of files and bytes the
// re-check reads, and each round's seconds; writes the hashed files, NUL-separated, to <list file> so the
// same files can be given to another tool.
// Usage: install_bench <endpoints file> <game folder> <list file> [rounds]
#include "install/client.h"
#include "lib/bench.h"
#include "util/files.h"

namespace fs = std::filesystem;
using namespace bench;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: install_bench <endpoints file> <game folder> <list file> [rounds]\n");
    return 2;
  }
  useWorld(argv[1]);
  fs::path root = argv[2];
  int rounds = argc > 4 ? std::atoi(argv[4]) : 5;

  fy::Config cfg = fy::defaultConfig();
  cfg.mods.clear(); // the configured mods are not part of the world's client
  fy::Installer in = fy::NewInstaller(root, cfg);
  in.exeDir = root / "no-launcher";

  auto t0 = Clock::now();
  if (auto r = fy::InstallClient(in, {}); !r) die("install: " + r.error().text);
  std::printf("install %.3f\n", since(t0));

  auto list = fy::installedClientDownloads(in);
  if (!list) die(list.error().text);
  std::string names;
  size_t files = 0;
  uintmax_t bytes = 0;
  for (const auto& d : *list) {
    if (!d.verify) continue;
    names += d.path.string();
    names.push_back('\0');
    ++files;
    std::error_code ec;
    bytes += fs::file_size(d.path, ec);
  }
  if (auto w = fy::writeFile(argv[3], names); !w) die(w.error().text);
  std::printf("files %zu %ju\n", files, bytes);

  for (int i = 0; i <= rounds; ++i) { // the first round only warms the page cache
    auto t = Clock::now();
    auto changed = fy::VerifyClient(in, {});
    double s = since(t);
    if (!changed) die("re-check: " + changed.error().text);
    if (!changed->empty()) die("re-check found " + changed->front().string() + " changed");
    if (i > 0) std::printf("verify %.4f\n", s);
  }
  return 0;
}
