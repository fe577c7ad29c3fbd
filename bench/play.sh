#!/usr/bin/env bash
# Time from the launch action to the game's first line of output (Java and the client installed first, not
# timed), against the same JVM command line started by hand, on the test world's game. Run after
# scripts/build.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-5}
source bench/lib/world.sh
start_world
need_jvm play.sh
mkdir -p "$work/home"
build/play_bench "$endpoints" "$work/home" "$rounds"
