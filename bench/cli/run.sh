#!/usr/bin/env bash
# Start-up and memory of the headless command line, against curl in the same script:
# - the mean wall time of `qelmar --version` and `qelmar invoke health` over RUNS runs each,
#   against `curl --version` (goal: at most 1.5x);
# - the peak RSS of a headless install (`qelmar install` through start_install, a 64 MiB
#   material pack from a file:// address) against `curl` copying the same file (goal: < 24 MiB).
#
#   bench/cli/run.sh [BUILD_DIR]     (default build/dev; builds qelmar there)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/dev}" && pwd)
runs=${RUNS:-50}
cmake --build "$build" --target qelmar >/dev/null
qelmar="$build/desktop/qelmar"

work=$(mktemp -d "${TMPDIR:-/tmp}/qelmar-cli-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"

# Mean milliseconds of RUNS runs of the command.
mean_ms() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq 1 "$runs"); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo "scale=2; ($end - $start) / 1000000 / $runs" | bc -l
}
"$qelmar" invoke health >/dev/null  # creates nothing, but warms the page cache
curl_ms=$(mean_ms curl --version)
version_ms=$(mean_ms "$qelmar" --version)
health_ms=$(mean_ms "$qelmar" invoke health)
printf 'curl --version          %7.2f ms\n' "$curl_ms"
printf 'qelmar --version        %7.2f ms  ratio %.2f\n' "$version_ms" \
  "$(echo "$version_ms / $curl_ms" | bc -l)"
printf 'qelmar invoke health    %7.2f ms  ratio %.2f\n' "$health_ms" \
  "$(echo "$health_ms / $curl_ms" | bc -l)"

# A 64 MiB material pack installed headless from a file:// address.
mkdir -p "$work/src/pack"
head -c 67108864 /dev/urandom >"$work/src/pack/noise.bin"
(cd "$work/src" && zip -q -0 -r "$work/pack.zip" pack)
size=$(stat -c %s "$work/pack.zip")
sha=$(openssl dgst -sha256 -r "$work/pack.zip" | cut -d' ' -f1)
item=$(printf '{"id":"bench","name":"bench","kind":"asset","format":"zip_asset","host":"photoshop","version":"1.0.0","download_url":"file://%s","sha256":"%s","size_bytes":%s,"install_name":"bench"}' \
  "$work/pack.zip" "$sha" "$size")
peak_kib() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }
curl_kib=$(peak_kib curl -s -o "$work/copy.zip" "file://$work/pack.zip")
install_kib=$(peak_kib "$qelmar" invoke start_install "{\"item\":$item}")
test -d "$HOME/.local/share/com.varnel/assets/bench" || { echo "install failed" >&2; exit 1; }
printf 'peak RSS: curl file copy %.1f MiB, qelmar headless install %.1f MiB, ratio %.2f\n' \
  "$(echo "$curl_kib / 1024" | bc -l)" "$(echo "$install_kib / 1024" | bc -l)" \
  "$(echo "$install_kib / $curl_kib" | bc -l)"
