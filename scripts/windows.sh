#!/usr/bin/env bash
# Builds the Windows deliverables (kv_cmds.exe, kv_comm.dll) with the
# MinGW-w64 cross compiler in build-win and tests them under Wine: the
# Windows build's own suite (unit tests, export table and version
# resources), then kv_cmds.exe and a host program of kv_comm.dll end to end
# against the Linux device simulator (tests/wine, built in build-win/linux).
# Wine runs in a prefix inside build-win, with one wineserver kept running
# for all tests and stopped on every way out. Called by scripts/test.sh
# after the Linux stages; runs without standard input.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
win=$root/build-win
jobs=$(nproc 2>/dev/null || echo 2)

echo "== Windows cross build (MinGW-w64) in $win"
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKV_WERROR=ON </dev/null
cmake --build "$win" -j "$jobs" </dev/null

echo "== the Linux side of the Wine tests (simulator, Linux kv_cmds, test driver) in $win/linux"
cmake -S "$root" -B "$win/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_WERROR=ON \
    -DKV_BUILD_BENCH=OFF -DKV_WINDOWS_BUILD="$win" </dev/null
cmake --build "$win/linux" -j "$jobs" --target kv_wine_tests </dev/null

export WINEPREFIX=$win/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine's background programs keep the descriptors they were started with:
# give them none of ours, or they hold CTest's and the caller's pipes open.
wine_log=$win/wine.log
stop_wine() { wineserver -k </dev/null >>"$wine_log" 2>&1 || true; }
trap stop_wine EXIT
mkdir -p "$WINEPREFIX"
echo "== Wine prefix $WINEPREFIX, one persistent wineserver"
# A server left running in this prefix by an earlier run is stopped first.
stop_wine
wineserver -p </dev/null >>"$wine_log" 2>&1
wineboot --init </dev/null >>"$wine_log" 2>&1
wine cmd /c exit </dev/null >>"$wine_log" 2>&1

echo "== the Windows build's tests under Wine"
ctest --test-dir "$win" --output-on-failure -j "$jobs" </dev/null
echo "== kv_cmds.exe and kv_comm.dll under Wine against the Linux simulator"
ctest --test-dir "$win/linux" --output-on-failure -j "$jobs" -R '^wine\.' </dev/null
echo "== Windows tests passed"
