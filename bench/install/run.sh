#!/usr/bin/env bash
# Times the installer on a 512 MiB folder package against the same work done by standard tools
# in this script: `openssl dgst -sha256` + `unzip -q` + `mv`. Prints each run and the ratio of
# the best times (installer / tools).
#
#   bench/install/run.sh [BUILD_DIR] [OTHER_BUILD_DIR...]
#
# BUILD_DIR defaults to build/dev; install_bench is built there. Each OTHER_BUILD_DIR (a build
# of another commit, with install_bench built) is timed in the same runs, in turn with the
# first, so that two versions of the installer compare on one machine under the same load.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/dev}" && pwd)
runs=${RUNS:-3}
cmake --build "$build" --target install_bench >/dev/null
benches=("$build/bench/install/install_bench")
for other in "${@:2}"; do
  other_bench="$(cd "$other" && pwd)/bench/install/install_bench"
  [ -x "$other_bench" ] || { echo "missing $other_bench: build install_bench there" >&2; exit 2; }
  benches+=("$other_bench")
done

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
less() { (($(echo "$1 < $2" | bc -l))); }
best_tools=""
best=()
for run in $(seq 1 "$runs"); do
  rm -rf "$work/t1"
  mkdir -p "$work/t1"
  sync
  start=$(now)
  openssl dgst -sha256 "$work/pack.zip" >/dev/null
  unzip -q "$work/pack.zip" -d "$work/t1/.staging"
  mv "$work/t1/.staging/pack" "$work/t1/bench"
  rmdir "$work/t1/.staging"
  tools=$(echo "$(now) - $start" | bc -l)
  rm -rf "$work/t1"
  if [ -z "$best_tools" ] || less "$tools" "$best_tools"; then best_tools=$tools; fi
  line=$(printf 'run %d: tools %.3f s' "$run" "$tools")
  for i in "${!benches[@]}"; do
    rm -rf "$work/t2"
    mkdir -p "$work/t2"
    sync
    installer=$("${benches[$i]}" "$work/pack.zip" "$sha" "$size" "$work/t2")
    line+=$(printf ', installer%s %.3f s' "${i/#0/}" "$installer")
    if [ -z "${best[$i]:-}" ] || less "$installer" "${best[$i]}"; then best[i]=$installer; fi
  done
  echo "$line"
done
printf 'best: tools %.3f s, installer %.3f s, ratio %.2f\n' "$best_tools" "${best[0]}" \
  "$(echo "${best[0]} / $best_tools" | bc -l)"
for i in "${!benches[@]}"; do
  [ "$i" -eq 0 ] && continue
  printf 'installer%d (%s): best %.3f s, ratio %.2f; installer / installer%d %.3f\n' "$i" \
    "${benches[$i]%/bench/install/install_bench}" "${best[$i]}" \
    "$(echo "${best[$i]} / $best_tools" | bc -l)" "$i" "$(echo "${best[0]} / ${best[$i]}" | bc -l)"
done
