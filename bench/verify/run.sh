#!/usr/bin/env bash
# Times `qelmar verify`'s check of an installed tree (size, mode and SHA-256 of every file, the
# folders listed for added files) against `sha256sum` over the same files, warm cache, best of
# RUNS each, and prints the ratio (check / sha256sum). Default: the install benchmark's shape,
# 4,096 files of 128 KiB (512 MiB).
#
#   bench/verify/run.sh BUILD_DIR [FILES=4096] [FILE_KIB=128] [RUNS=3]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/dev}" && pwd)
files=${2:-4096}
file_kib=${3:-128}
runs=${4:-3}
cmake --build "$build" --target verify_bench >/dev/null
bench="$build/bench/verify/verify_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/qelmar-verify-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/pack"
head -c $((files * file_kib * 1024)) /dev/urandom >"$work/all.bin"
(cd "$work/root/pack" && split -a 4 -d -b $((file_kib * 1024)) "$work/all.bin" f)
rm "$work/all.bin"
for dir in $(seq 0 15); do mkdir -p "$work/root/pack/d$dir"; done
i=0
for f in "$work"/root/pack/f*; do mv "$f" "$work/root/pack/d$((i % 16))/"; i=$((i + 1)); done
cat "$work"/root/pack/*/* >/dev/null # warm the cache

now() { date +%s.%N; }
best_sum=""
for run in $(seq 1 "$runs"); do
  start=$(now)
  find "$work/root/pack" -type f -print0 | xargs -0 sha256sum >/dev/null
  t=$(echo "$(now) - $start" | bc -l)
  if [ -z "$best_sum" ] || (($(echo "$t < $best_sum" | bc -l))); then best_sum=$t; fi
done
best_check=$("$bench" "$work/root/pack" "$runs")
printf 'verify of %d files of %d KiB, best of %d: sha256sum %.3f s, check %.3f s, ratio %.2f\n' \
  "$files" "$file_kib" "$runs" "$best_sum" "$best_check" "$(echo "$best_check / $best_sum" | bc -l)"
