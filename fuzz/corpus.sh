#!/usr/bin/env bash
# corpus.sh NAME OUTDIR [BUILD_DIR]: gathers the seed corpus of one fuzz target (fuzz_NAME) from
# our own seeds, the repository's data and ../shared/fixtures (when present) into OUTDIR.
set -euo pipefail
name=${1#fuzz_}
out=$2
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=${3:-$repo/build}
fixtures=$repo/../shared/fixtures
mkdir -p "$out"

take() { # copies the files that exist
  for f in "$@"; do [ -f "$f" ] && cp -f "$f" "$out/" || true; done
}

take "$here"/seeds/"$name"/*
case $name in
component_stream | text_form) take "$fixtures"/component-streams/* "$build"/demo/skin/skin.dfm ;;
skin_picture) take "$repo"/demo/site/*/*.png "$repo"/demo/site/*.png ;;
modinfo) take "$repo"/demo/site/modinfo.json "$repo"/demo/site/backup/modinfo.json ;;
srvlist) take "$repo"/demo/site/srvlist.json ;;
archive) take "$fixtures"/zip/* "$fixtures"/rar/* ;;
version_info) take "$fixtures"/pe/* ;;
esac
# A packed launcher's tail: a small base with the demo configuration and skin appended.
pack=$build/tools/launcher-pack/launcher-pack
if [ "$name" = config_block ] && [ -x "$pack" ] && [ -f "$build/demo/skin/skin.dfm" ]; then
  printf 'base' >"$out/.base"
  "$pack" --base "$out/.base" --config "$repo/demo/launcher.json" \
    --skin "$build/demo/skin/skin.dfm" --out "$out/packed" >/dev/null 2>&1 || true
  rm -f "$out/.base"
fi
