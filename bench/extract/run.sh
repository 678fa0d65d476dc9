#!/usr/bin/env bash
# Extraction benchmark: an archive of many files extracted with the product's safe extraction
# against Debian's `unzip -q` of the same archive. Prints the wall-time ratio (target: at most
# 1.2) and the peak resident memory of our extraction measured with /usr/bin/time -v (target:
# below 32 MiB whatever the size).
#
#   bench/extract/run.sh BUILD_DIR [FILES=4096] [FILE_KIB=168] [WORK_DIR=${TMPDIR:-/tmp}] [RUNS=3]
#
# The defaults give an archive of about 512 MiB (672 MiB extracted).
set -euo pipefail
build=$(realpath "$1")
files=${2:-4096}
file_kib=${3:-168}
work_root=${4:-${TMPDIR:-/tmp}}
runs=${5:-3}
tool=$build/bench/extract/bench_extract
[ -x "$tool" ] || { echo "missing $tool: build the bench_extract target" >&2; exit 2; }

work=$(mktemp -d "$work_root/qelmar-bench-extract.XXXXXX")
trap 'rm -rf "$work"' EXIT
archive=$work/package.zip
out=$work/out
"$tool" make "$archive" "$files" "$file_kib"
archive_mib=$(awk -v s="$(stat -c %s "$archive")" 'BEGIN { printf "%.0f", s / 1048576 }')

seconds() {
  rm -rf "$out"
  sync
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
peak_mib() {
  rm -rf "$out"
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$work/time.txt"
}

ours() { "$tool" extract "$archive" "$out"; }
baseline() { unzip -q "$archive" -d "$out"; }

best_ours=
best_base=
for ((i = 0; i < runs; i++)); do
  best_base=$(min "$best_base" "$(seconds baseline)")
  best_ours=$(min "$best_ours" "$(seconds ours)")
done
# Both must have produced the same tree.
"$tool" extract "$archive" "$out" >/dev/null
unzip -q "$archive" -d "$work/check"
diff -r "$out" "$work/check" >/dev/null || { echo "extracted trees differ" >&2; exit 1; }
rm -rf "$work/check"

ratio=$(awk -v a="$best_ours" -v b="$best_base" 'BEGIN { printf "%.2f", a / b }')
echo "extraction of a $archive_mib MiB archive ($files files of $file_kib KiB), best of $runs runs"
printf '  qelmar %7.3f s   unzip -q %7.3f s   ratio %s (target <= 1.2)\n' "$best_ours" "$best_base" "$ratio"
printf 'peak resident memory (target < 32 MiB): qelmar %s MiB   unzip %s MiB\n' \
  "$(peak_mib "$tool" extract "$archive" "$out")" "$(peak_mib unzip -q "$archive" -d "$out")"
