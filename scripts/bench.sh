#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints the benchmark table: each row compares one of the
# launcher's paths with what a user would otherwise run, medians of alternating runs, followed
# by the in-process kernels (Google Benchmark). Needs about 1.5 GiB of free space in $TMPDIR.
#   scripts/bench.sh [--runs N] [--rows download,md5,zip,skin,start,channel]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_BUILD_TESTS=OFF \
  ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} >/dev/null
cmake --build build-bench -j"$(nproc)" --target launcher launcher-pack default-skin demo-operator \
  vexa-bench vexa-bench-kernels

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexa-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
echo "machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1)," \
  "$(free -g | awk '/^Mem:/ {print $2}') GiB memory"
if [ -z "${DISPLAY:-}" ]; then
  exec_x=(xvfb-run -a -s "-screen 0 1280x1024x24")
else
  exec_x=()
fi
"${exec_x[@]}" python3 bench/table.py build-bench "$scratch" "$@"
build-bench/bench/vexa-bench-kernels --benchmark_min_time=0.2
