#!/usr/bin/env bash
# Download benchmark: one package from a local path and one from the loopback HTTPS server,
# verification included, against `curl -o` followed by `openssl dgst -sha256` of the same file.
# Prints the wall-time ratios (target: at most 1.1) and the peak resident memory of our
# download measured with /usr/bin/time -v (target: below 32 MiB whatever the size).
#
#   bench/download/run.sh BUILD_DIR [SIZE_MIB=512] [WORK_DIR=${TMPDIR:-/tmp}] [RUNS=3]
#
# BUILD_DIR must be a test build (the HTTPS server comes from the test support).
set -euo pipefail
build=$(realpath "$1")
size_mib=${2:-512}
work_root=${3:-${TMPDIR:-/tmp}}
runs=${4:-3}
fetch=$build/bench/download/bench_download_fetch
serve=$build/bench/download/bench_https_serve
for tool in "$fetch" "$serve"; do
  [ -x "$tool" ] || { echo "missing $tool: build the bench_download_fetch and bench_https_serve targets" >&2; exit 2; }
done

work=$(mktemp -d "$work_root/qelmar-bench-download.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

src=$work/package.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$src"
size=$(stat -c %s "$src")
sha=$(openssl dgst -sha256 -r "$src" | cut -d' ' -f1)
out=$work/out.bin

"$serve" "$src" "$work/server.info" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/server.info" ] && break; sleep 0.1; done
url=$(sed -n 1p "$work/server.info")
ca=$(sed -n 2p "$work/server.info")

# Wall seconds of one run of the command line "$@", output discarded, from a clean state.
seconds() {
  rm -f "$out" "$out.part"
  sync
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
# Peak resident set of "$@" in MiB.
peak_mib() {
  rm -f "$out" "$out.part"
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$work/time.txt"
}

baseline_local() { curl -s -o "$out" "file://$src" && openssl dgst -sha256 "$out"; }
baseline_https() { curl -s --cacert "$ca" -o "$out" "$url" && openssl dgst -sha256 "$out"; }
ours_local() { "$fetch" "$src" "$out" "$sha" "$size"; }
ours_https() { "$fetch" "$url" "$out" "$sha" "$size" "$ca"; }

declare -A best
for ((i = 0; i < runs; i++)); do
  for case in baseline_local ours_local baseline_https ours_https; do
    best[$case]=$(min "${best[$case]:-}" "$(seconds "$case")")
  done
done

echo "download of $size_mib MiB with verification, best of $runs runs"
for source in local https; do
  ratio=$(awk -v a="${best[ours_$source]}" -v b="${best[baseline_$source]}" 'BEGIN { printf "%.2f", a / b }')
  printf '  %-6s qelmar %7.3f s   curl -o + openssl dgst %7.3f s   ratio %s (target <= 1.1)\n' \
    "$source" "${best[ours_$source]}" "${best[baseline_$source]}" "$ratio"
done
echo "peak resident memory (target < 32 MiB)"
printf '  local  qelmar %s MiB   curl %s MiB\n' "$(peak_mib "$fetch" "$src" "$out" "$sha" "$size")" \
  "$(peak_mib curl -s -o "$out" "file://$src")"
printf '  https  qelmar %s MiB   curl %s MiB\n' "$(peak_mib "$fetch" "$url" "$out" "$sha" "$size" "$ca")" \
  "$(peak_mib curl -s --cacert "$ca" -o "$out" "$url")"
