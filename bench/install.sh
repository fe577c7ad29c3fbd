#!/usr/bin/env bash
# Two figures of a client install, each against a plain tool on the same files in the same run:
#  1. fetchAll over the test world's realistic file set (about a thousand small objects and a few large jars)
#     against `curl --parallel --parallel-max 8`; the two take turns, round by round.
#  2. the re-check of an installed client's digests (VerifyClient, every core) against `sha1sum` over the
#     same files, both from a warm page cache.
# Run after scripts/build.
set -euo pipefail
cd "$(dirname "$0")/.."
assets=${ASSETS:-1000}
bigmb=${BIG_MB:-20}
rounds=${ROUNDS:-5}
source bench/lib/world.sh
start_world --assets "$assets" --big-mb "$bigmb"
base=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1],"utf8")).base)' "$ready")
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
seconds() { local s e; s=$(date +%s.%N); "$@"; e=$(date +%s.%N); echo "$e - $s" | bc -l; }

# 1. Downloads. The same list for curl: one url/output pair per file.
curl -s "$base/_world/manifest" | node -e '
  const m = JSON.parse(require("fs").readFileSync(0, "utf8"));
  for (const svc of ["mojangResources", "mojangMeta", "forgeMaven"])
    for (const f of m.services[svc].files)
      console.log(`url = "${f.url}"\noutput = "${process.argv[1]}/${svc}${f.path}"`);
' "$work/curl" > "$work/curl.cfg"
build/fetch_bench "$base" "$work/ours" > /dev/null # the world's first answers are slower: warm it up
ours=() theirs=()
for _ in $(seq "$rounds"); do
  rm -rf "$work/ours" "$work/curl"
  read -r n t < <(build/fetch_bench "$base" "$work/ours")
  ours+=("$t")
  theirs+=("$(seconds curl -s --no-progress-meter --create-dirs --parallel --parallel-max 8 -K "$work/curl.cfg" 2>/dev/null)")
done
rm -rf "$work/ours" "$work/curl"
# fetch_bench times fetchAll alone; curl's time includes starting curl, which is measured on its own.
starts=()
for _ in $(seq "$rounds"); do starts+=("$(seconds curl -s --no-progress-meter file:///dev/null)"); done
mo=$(median "${ours[@]}")
mt=$(median "${theirs[@]}")
ms=$(median "${starts[@]}")
printf 'download: %s files (%s assets, big jars %s MiB)\n' "$n" "$assets" "$bigmb"
printf '  fetchAll:         %.3f s (median of %d)\n' "$mo" "$rounds"
printf '  curl --parallel:  %.3f s (median of %d), of which %.3f s starting curl\n' "$mt" "$rounds" "$ms"
printf '  ratio fetchAll/curl: %.2f (%.2f against curl without its start)\n' "$(echo "$mo / $mt" | bc -l)" \
  "$(echo "$mo / ($mt - $ms)" | bc -l)"

# 2. The re-check of the installed client. install_bench installs it, then times its own rounds.
mkdir -p "$work/home"
out=$(HOME="$work/home" build/install_bench "$endpoints" "$work/game" "$work/hashed" "$rounds")
read -r _ files bytes < <(grep '^files ' <<<"$out")
mapfile -t verify < <(awk '/^verify /{print $2}' <<<"$out")
xargs -0 sha1sum < "$work/hashed" > /dev/null # warms the page cache as the first round above did
sums=()
for _ in $(seq "$rounds"); do
  sums+=("$(seconds sh -c 'xargs -0 sha1sum < "$1" > /dev/null' _ "$work/hashed")")
done
mv=$(median "${verify[@]}")
mh=$(median "${sums[@]}")
printf 're-check: %s files, %.1f MiB, %s cores; install took %s s\n' "$files" \
  "$(echo "$bytes / 1048576" | bc -l)" "$(nproc)" "$(awk '/^install /{print $2}' <<<"$out")"
printf '  VerifyClient:     %.4f s (median of %d)\n' "$mv" "$rounds"
printf '  sha1sum:          %.4f s (median of %d)\n' "$mh" "$rounds"
printf '  ratio VerifyClient/sha1sum: %.2f\n' "$(echo "$mv / $mh" | bc -l)"
