#!/usr/bin/env bash
# Offline bundle benchmark: `qelmar bundle import` of a bundle holding one material pack of
# SIZE_MIB plus its (unsigned) catalog, then `qelmar install` of that pack with no connection
# (--offline), against copying the bundle file and `sha256sum` of the package. Prints both
# times (best of RUNS) and their ratio (goal: at most 1.2), then the best time of each part.
#
#   bench/bundle/run.sh BUILD_DIR [SIZE_MIB=512] [WORK_DIR=${TMPDIR:-/tmp}] [RUNS=3]
#
# BUILD_DIR: a build without trusted catalog keys (Release for figures that mean anything).
set -euo pipefail
build=$(realpath "$1")
size_mib=${2:-512}
work_root=${3:-${TMPDIR:-/tmp}}
runs=${4:-3}
qelmar=$build/desktop/qelmar
[ -x "$qelmar" ] || { echo "missing $qelmar: build the qelmar target" >&2; exit 2; }

work=$(mktemp -d "$work_root/qelmar-bench-bundle.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A stored zip (the pack's content is incompressible anyway), its catalog and the bundle.
python3 - "$work" "$size_mib" <<'PY'
import hashlib, json, os, sys, tarfile, zipfile
work, size_mib = sys.argv[1], int(sys.argv[2])
pack = os.path.join(work, "pack.zip")
with zipfile.ZipFile(pack, "w", zipfile.ZIP_STORED, allowZip64=True) as z:
    with z.open("bench-pack/swatches.bin", "w", force_zip64=True) as out:
        for _ in range(size_mib):
            out.write(os.urandom(1 << 20))
digest = hashlib.sha256()
with open(pack, "rb") as f:
    for block in iter(lambda: f.read(1 << 20), b""):
        digest.update(block)
sha, size = digest.hexdigest(), os.path.getsize(pack)
catalog = json.dumps({"schema_version": 1, "items": [{
    "id": "bench-pack", "name": "Bench pack", "kind": "asset", "format": "zip_asset",
    "host": "photoshop", "version": "1.0.0", "download_url": "https://vendor.invalid/pack.zip",
    "sha256": sha, "size_bytes": size, "install_name": "bench-pack"}]}).encode()
with open(os.path.join(work, "materials.json"), "wb") as f:
    f.write(catalog)
with tarfile.open(os.path.join(work, "bench.qelmarbundle"), "w", format=tarfile.PAX_FORMAT) as t:
    t.add(os.path.join(work, "materials.json"), "catalogs/materials.json")
    t.add(pack, "sha256/%s/%s" % (sha[:2], sha))
PY
bundle=$work/bench.qelmarbundle

now() { date +%s.%N; }
best() { if [ -z "$1" ] || (($(echo "$2 < $1" | bc))); then echo "$2"; else echo "$1"; fi; }
best_ours= best_import= best_install=
best_base= best_copy= best_sum=
for run in $(seq "$runs"); do
  home=$work/home-$run
  mkdir -p "$home"
  sync
  start=$(now)
  HOME=$home "$qelmar" bundle import "$bundle" >/dev/null
  middle=$(now)
  HOME=$home "$qelmar" --offline install bench-pack >/dev/null
  end=$(now)
  import=$(echo "$middle - $start" | bc)
  install=$(echo "$end - $middle" | bc)
  ours=$(echo "$end - $start" | bc)
  rm -rf "$home"

  sync
  start=$(now)
  cp "$bundle" "$work/copy.qelmarbundle"
  middle=$(now)
  sha256sum "$work/pack.zip" >/dev/null
  end=$(now)
  copy=$(echo "$middle - $start" | bc)
  sum=$(echo "$end - $middle" | bc)
  base=$(echo "$end - $start" | bc)
  rm -f "$work/copy.qelmarbundle"

  echo "run $run: import ${import}s + install ${install}s = ${ours}s," \
    "copy ${copy}s + sha256sum ${sum}s = ${base}s"
  best_ours=$(best "$best_ours" "$ours") best_import=$(best "$best_import" "$import")
  best_install=$(best "$best_install" "$install")
  best_base=$(best "$best_base" "$base") best_copy=$(best "$best_copy" "$copy")
  best_sum=$(best "$best_sum" "$sum")
done
ratio() { echo "$1 / $2" | bc -l; }
printf 'bundle of %s MiB: import + offline install %.2f s, copy + sha256sum %.2f s, ratio %.2f (goal <= 1.2)\n' \
  "$size_mib" "$best_ours" "$best_base" "$(ratio "$best_ours" "$best_base")"
printf 'best parts: import %.2f s (%.2f of the copy), install %.2f s (%.2f of sha256sum); copy %.2f s, sha256sum %.2f s\n' \
  "$best_import" "$(ratio "$best_import" "$best_copy")" "$best_install" \
  "$(ratio "$best_install" "$best_sum")" "$best_copy" "$best_sum"
