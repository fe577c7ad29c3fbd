#!/usr/bin/env bash
# Time from BuildLaunch to the game's first line of output, against a bare `java -cp ... Main` of the same
# class on the same JVM (the test world's game classes on Debian's JDK). Run after scripts/build.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-5}
source bench/lib/world.sh
start_world
need_jvm launch.sh
build/launch_bench "$endpoints" "$jvm" "$work" "$rounds"
