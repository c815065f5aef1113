#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs them.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#       runs each target (all when none is named, e.g. "ymodem_receive")
#       for SECONDS (default 60), starting from its committed seeds
#       (fuzz/corpus/TARGET) and from what earlier runs found
#       (build-fuzz/fuzz/work/TARGET); prints the executions per target.
#       A crash or a broken invariant leaves its input as
#       build-fuzz/fuzz/work/TARGET/crash-* and makes the status 1.
#   scripts/fuzz.sh --smoke
#       the short run of the README test command: every target a few
#       seconds on its seeds alone, through CTest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_WERROR=ON -DKV_FUZZ=ON -DKV_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j "$jobs"

if [ "${1:-}" = "--smoke" ]; then
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
    exit
fi

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for t in "$build"/fuzz/fuzz_*; do targets+=("${t##*/fuzz_}"); done
fi
failed=()
for t in "${targets[@]}"; do
    bash "$root/fuzz/run_target.sh" "$build/fuzz/fuzz_$t" "$root/fuzz/corpus/$t" \
        "$build/fuzz/work/$t" "$seconds" || failed+=("$t")
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz targets that failed: ${failed[*]}"
    exit 1
fi
