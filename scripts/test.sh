#!/usr/bin/env bash
# Builds everything and runs every test: first a Release build, then the
# Debian packages (built, unpacked and checked by scripts/packages.sh), then
# the suite under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# shared library's tests under ThreadSanitizer, then a short run of every
# fuzz target (scripts/fuzz.sh --smoke), and last the Windows build, tested
# under Wine (scripts/windows.sh). Every build treats compiler
# warnings as errors. On a fresh Debian machine, run as root, it first
# installs what is missing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"

jobs=$(nproc 2>/dev/null || echo 2)
run_suite() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DKV_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== Release build and test"
run_suite "$root/build" -DCMAKE_BUILD_TYPE=Release
"$root/scripts/packages.sh" "$root/build-deb"
echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=address,undefined
echo "== kv_comm's tests under ThreadSanitizer (the library is shared by host threads)"
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DKV_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=thread
cmake --build "$root/build-tsan" -j "$jobs" --target kv_comm kv_devsim kv_comm_host_test kv_comm_transfer_test \
    kv_comm_caller_test
ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" -R '^kv_comm\.'
echo "== fuzz targets, a few seconds each on their seed corpora (clang, ASan and UBSan)"
"$root/scripts/fuzz.sh" --smoke
echo "== the Windows build (MinGW-w64) and its tests under Wine"
"$root/scripts/windows.sh"
echo "== all tests passed"
