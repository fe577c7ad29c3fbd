#!/usr/bin/env bash
# Time from BuildLaunch to the game's first line of output, against a bare `java -cp ... Main` of the same
# class on the same JVM (the test world's game classes on Debian's JDK). Run after scripts/build.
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
  echo "launch.sh: the test world found no JDK (openjdk-17-jdk-headless); nothing to measure" >&2
  exit 1
fi
build/launch_bench "$endpoints" "$jvm" "$work" "$rounds"
