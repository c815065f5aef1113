#!/usr/bin/env bash
# Builds everything and runs every test: first a normal build, then the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer. On a fresh
# Debian machine, run as root, it first installs what is missing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"

jobs=$(nproc 2>/dev/null || echo 2)
run_suite() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== build and test"
run_suite "$root/build"
echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=address,undefined
echo "== all tests passed"
