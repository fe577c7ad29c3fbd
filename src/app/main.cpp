/*
 * Installs the crash handler, then runs the app with its arguments.
 */
#include "app/entry.h"

int main(int argc, char** argv) {
  fy::installCrashHandler();
  std::vector<std::string> args(argv + 1, argv + argc);
  return fy::runMain(args);
}
