# Sourced by the benchmarks: starts the test world in a fresh work folder and stops it on exit.
# After `start_world [world options...]`: $work is the folder, $ready the world's ready line (a file),
# $endpoints its endpoints file and $jvm the JDK's java that runs its game ("" without a JDK).
start_world() {
  work=$(mktemp -d)
  trap 'kill "$world" 2>/dev/null || true; wait "$world" 2>/dev/null || true; rm -rf "$work"' EXIT
  ready="$work/ready"
  node tests/world/world.mjs --port 0 --state "$work/world" "$@" > "$ready" &
  world=$!
  # The world compiles its game classes at start: allow a slow machine a minute.
  for _ in $(seq 600); do [ -s "$ready" ] && break; sleep 0.1; done
  [ -s "$ready" ] || { echo "the test world did not start" >&2; exit 1; }
  read -r endpoints jvm < <(node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    console.log(r.endpoints, r.jvm || "");' "$ready")
}

# Ends the benchmark when the world found no JDK to run its game.
need_jvm() {
  [ -n "$jvm" ] || { echo "$1: the test world found no JDK (openjdk-17-jdk-headless); nothing to measure" >&2; exit 1; }
}
