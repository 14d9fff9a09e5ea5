#!/usr/bin/env bash
# check-corpus.sh TARGET_BINARY NAME: runs every input of the target's seed corpus once.
set -euo pipefail
binary=$1
build=$(cd "$(dirname "$binary")/.." && pwd)
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
"$(dirname "$0")/corpus.sh" "$2" "$corpus" "$build"
exec "$binary" -runs=0 "$corpus"
