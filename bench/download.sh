#!/usr/bin/env bash
# Installs a realistic file set from the test world (about a thousand small objects and a few large jars)
# with the launcher's fetchAll, then fetches the same files with a plain `curl --parallel` (8 at a time),
# and prints both times and their ratio. Run after scripts/build.
set -euo pipefail
cd "$(dirname "$0")/.."
assets=${ASSETS:-1000}
bigmb=${BIG_MB:-20}
rounds=${ROUNDS:-3}
source bench/lib/world.sh
start_world --assets "$assets" --big-mb "$bigmb"
base=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1],"utf8")).base)' "$ready")

# The same list for curl: one url/output pair per file.
curl -s "$base/_world/manifest" | node -e '
  const m = JSON.parse(require("fs").readFileSync(0, "utf8"));
  for (const svc of ["mojangResources", "mojangMeta", "forgeMaven"])
    for (const f of m.services[svc].files)
      console.log(`url = "${f.url}"\noutput = "${process.argv[1]}/${svc}${f.path}"`);
' "$work/curl" > "$work/curl.cfg"

ours=() theirs=()
for r in $(seq "$rounds"); do
  rm -rf "$work/ours" "$work/curl"
  read -r n t < <(build/fetch_bench "$base" "$work/ours")
  ours+=("$t")
  s=$(date +%s.%N)
  curl -s --no-progress-meter --create-dirs --parallel --parallel-max 8 -K "$work/curl.cfg" 2>/dev/null
  e=$(date +%s.%N)
  theirs+=("$(echo "$e - $s" | bc -l)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mo=$(median "${ours[@]}")
mt=$(median "${theirs[@]}")
printf 'files: %s (%s assets, big jars %s MiB)\n' "$n" "$assets" "$bigmb"
printf 'fetchAll:         %.3f s (median of %d)\n' "$mo" "$rounds"
printf 'curl --parallel:  %.3f s (median of %d)\n' "$mt" "$rounds"
printf 'ratio fetchAll/curl: %.2f\n' "$(echo "$mo / $mt" | bc -l)"
