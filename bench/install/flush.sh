#!/usr/bin/env bash
# What the flush discipline costs: the install of a ~512 MiB package of 4,096 files (made by
# bench_extract) through install_bench, with every flush (the extracted files in one batch, as
# the product does, and one by one) against the same install with the flushes skipped
# (install_bench's "no-flush" switch). `sync` runs before each timed install,
# so neither run pays for the other's write-back. Prints the best of RUNS runs of each, the
# ratio (goal <= 1.3), the flush calls of one install and the machine's load.
#
#   bench/install/flush.sh BUILD_DIR [FILES=4096] [FILE_KIB=168] [RUNS=3]
#
# The work folder must be on a real disk (TMPDIR, default /tmp): on tmpfs a flush costs nothing.
set -euo pipefail
build=$(realpath "$1")
files=${2:-4096}
file_kib=${3:-168}
runs=${4:-3}
cmake --build "$build" --target install_bench bench_extract >/dev/null
bench=$build/bench/install/install_bench
maker=$build/bench/extract/bench_extract

work=$(mktemp -d "${TMPDIR:-/tmp}/qelmar-install-flush.XXXXXX")
trap 'rm -rf "$work"' EXIT
archive=$work/package.zip
"$maker" make "$archive" "$files" "$file_kib" >/dev/null
size=$(stat -c %s "$archive")
sha=$(openssl dgst -sha256 -r "$archive" | cut -d' ' -f1)

# One install into a fresh target; prints "seconds flushes".
install_once() {
  rm -rf "$work/target"
  mkdir -p "$work/target"
  sync
  local seconds
  seconds=$("$bench" "$archive" "$sha" "$size" "$work/target" "$@" 2>"$work/flushes")
  echo "$seconds $(cat "$work/flushes")"
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

best_flush=
best_single=
best_plain=
flushes=
single_flushes=
for ((i = 0; i < runs; i++)); do
  read -r plain _ < <(install_once no-flush)
  read -r single single_flushes < <(install_once per-file)
  read -r flushed flushes < <(install_once flush)
  printf 'run %d: without flushes %.3f s, files flushed one by one %.3f s, batched %.3f s\n' \
    "$((i + 1))" "$plain" "$single" "$flushed"
  best_plain=$(min "$best_plain" "$plain")
  best_single=$(min "$best_single" "$single")
  best_flush=$(min "$best_flush" "$flushed")
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "install of a $((size / 1048576)) MiB package ($files files of $file_kib KiB), best of $runs runs"
printf '  without flushes %.3f s\n' "$best_plain"
printf '  batched (the product) %.3f s   ratio %s (goal <= 1.3)   flush calls %s\n' \
  "$best_flush" "$(ratio "$best_flush" "$best_plain")" "$flushes"
printf '  one by one %.3f s   ratio %s   flush calls %s\n' \
  "$best_single" "$(ratio "$best_single" "$best_plain")" "$single_flushes"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
