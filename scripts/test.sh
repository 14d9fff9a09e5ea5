#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs every test: once as built with the
# default compiler, once more built by clang with AddressSanitizer and UndefinedBehaviorSanitizer
# (the same tests, plus each fuzz target over its seed corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Unity builds: parsing the Qt and GoogleTest headers is most of a compile here, and a batch of
# files parses them once. File-local names must therefore differ between files of one target.
unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${unity[@]}"
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVEXA_FUZZ=ON "${unity[@]}"
cmake --build build-sanitize -j"$(nproc)"
# The browser engine frees some objects through a base without a virtual destructor: only that
# check is off. Leak checking is off too: clang 14's LeakSanitizer crashes ("Tracer caught signal
# 11") reading the dynamic TLS of this glibc as soon as a Qt plugin has been loaded, so it
# cannot run here. UBSan stops at its first report (-fno-sanitize-recover).
ASAN_OPTIONS=new_delete_type_mismatch=0:detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)" --timeout 600
