#!/usr/bin/env bash
# Time from the launch action to the game's first line of output (Java and the client installed first, not
# timed), against the same JVM command line started by hand, on the test world's game. Run after
# scripts/build.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-5}
work=$(mktemp -d)
trap 'kill "$world" 2>/dev/null || true; wait "$world" 2>/dev/null || true; rm -rf "$work"' EXIT

node tests/world/world.mjs --port 0 --state "$work/world" > "$work/ready" &
world=$!
for _ in $(seq 600); do [ -s "$work/ready" ] && break; sleep 0.1; done
read -r endpoints jvm < <(node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  console.log(r.endpoints, r.jvm || "");' "$work/ready")
if [ -z "$jvm" ]; then
  echo "play.sh: the test world found no JDK (openjdk-17-jdk-headless); nothing to measure" >&2
  exit 1
fi
mkdir -p "$work/home"
build/play_bench "$endpoints" "$work/home" "$rounds"
