#!/usr/bin/env bash
# run.sh SECONDS [BUILD_DIR] [TARGET...]: fuzzes each target for SECONDS on one core. Corpora
# grow in BUILD_DIR/fuzz-corpus/NAME; inputs that fail land in BUILD_DIR/fuzz-findings/NAME.
set -euo pipefail
seconds=${1:?usage: run.sh SECONDS [BUILD_DIR] [TARGET...]}
here=$(cd "$(dirname "$0")" && pwd)
build=${2:-$(dirname "$here")/build-fuzz}
shift $(($# < 2 ? $# : 2))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sort)
fi
failed=0
for target in "${targets[@]}"; do
  corpus=$build/fuzz-corpus/$target
  findings=$build/fuzz-findings/$target
  mkdir -p "$corpus" "$findings"
  "$here/corpus.sh" "$target" "$corpus" "$build"
  echo "== $target: ${seconds}s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" 2>"$findings/log.txt"; then
    echo "   finding: see $findings"
    failed=1
  fi
  grep -E '^stat::number_of_executed_units' "$findings/log.txt" || true
done
exit $failed
