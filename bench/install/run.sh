#!/usr/bin/env bash
# Times the installer on a 512 MiB folder package against the same work done by standard tools
# in this script: `openssl dgst -sha256` + `unzip -q` + `mv`. Prints each run and the ratio of
# the best times (installer / tools).
#
#   bench/install/run.sh [BUILD_DIR]     (default build/dev; builds install_bench there)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/dev}" && pwd)
runs=${RUNS:-3}
cmake --build "$build" --target install_bench >/dev/null
bench="$build/bench/install/install_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/qelmar-install-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# 512 MiB of content: 32 incompressible files and 32 text-like files of 8 MiB each.
mkdir -p "$work/src/pack/random" "$work/src/pack/text"
for i in $(seq 1 32); do
  head -c 8388608 /dev/urandom >"$work/src/pack/random/r$i.bin"
  head -c 8388608 < <(yes "qelmar bench line $i: the quick brown fox jumps over the lazy dog") \
    >"$work/src/pack/text/t$i.txt"
done
(cd "$work/src" && zip -q -r "$work/pack.zip" pack)
rm -rf "$work/src"
size=$(stat -c %s "$work/pack.zip")
sha=$(openssl dgst -sha256 -r "$work/pack.zip" | cut -d' ' -f1)
echo "package: $size bytes, content 512 MiB"

now() { date +%s.%N; }
best_tools=""
best_installer=""
for run in $(seq 1 "$runs"); do
  rm -rf "$work/t1" "$work/t2"
  mkdir -p "$work/t1" "$work/t2"
  sync
  start=$(now)
  openssl dgst -sha256 "$work/pack.zip" >/dev/null
  unzip -q "$work/pack.zip" -d "$work/t1/.staging"
  mv "$work/t1/.staging/pack" "$work/t1/bench"
  rmdir "$work/t1/.staging"
  tools=$(echo "$(now) - $start" | bc -l)
  sync
  installer=$("$bench" "$work/pack.zip" "$sha" "$size" "$work/t2")
  printf 'run %d: tools %.3f s, installer %.3f s\n' "$run" "$tools" "$installer"
  if [ -z "$best_tools" ] || (($(echo "$tools < $best_tools" | bc -l))); then best_tools=$tools; fi
  if [ -z "$best_installer" ] || (($(echo "$installer < $best_installer" | bc -l))); then
    best_installer=$installer
  fi
done
printf 'best: tools %.3f s, installer %.3f s, ratio %.2f\n' "$best_tools" "$best_installer" \
  "$(echo "$best_installer / $best_tools" | bc -l)"
