#!/usr/bin/env bash
# Builds the Debian packages as a packager would (Release, installed below
# /usr, without the tests and benchmarks), unpacks them into a scratch root,
# and checks them from there: pkg-config and CMake find the library, the
# example host program builds against the unpacked header and library and
# runs against the unpacked simulator, kv_cmds runs against it too, the
# manual pages render, and lintian reports no errors.
# Usage: scripts/packages.sh [build-dir]   (default build-deb/)
# The packages are left in the build folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-deb}
jobs=$(nproc 2>/dev/null || echo 2)

echo "== packages: configure and build in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF -DKV_BUILD_BENCH=OFF -DKV_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/*.deb)
for name in kv-cmds libkv-comm1 libkv-comm-dev kv-devsim python3-kv-comm; do
    ls "$build/${name}_"*.deb >/dev/null
done

work=$(mktemp -d /tmp/kv-packages-XXXXXX)
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

echo "== packages: unpack into a scratch root"
for deb in "${debs[@]}"; do dpkg -x "$deb" "$work/root"; done
usr=$work/root/usr
libdir=$(dirname "$(find "$usr/lib" -name 'libkv_comm.so.1' | head -n 1)")
[ "$(readlink "$libdir/libkv_comm.so")" = "libkv_comm.so.1" ]
readelf -d "$libdir/libkv_comm.so.1" | grep -q 'SONAME.*\[libkv_comm\.so\.1\]'

echo "== packages: build the example against the unpacked library"
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --variable=includedir kv_comm)" -ef "$usr/include" ]
[ "$(pkg-config --variable=libdir kv_comm)" -ef "$libdir" ]
example=$usr/share/doc/libkv-comm-dev/examples/kv_comm_example.c
cc "$example" $(pkg-config --cflags --libs kv_comm) -o "$work/host-pc"
mkdir -p "$work/cmake"
cat >"$work/cmake/CMakeLists.txt" <<EOT
cmake_minimum_required(VERSION 3.20)
project(host C)
find_package(kv_comm 1.05 REQUIRED)
add_executable(host "$example")
target_link_libraries(host PRIVATE kv_comm::kv_comm)
EOT
cmake -S "$work/cmake" -B "$work/cmake/build" -DCMAKE_PREFIX_PATH="$usr" >/dev/null
cmake --build "$work/cmake/build" >/dev/null

echo "== packages: run the example and kv_cmds against the unpacked simulator"
mkdir -p "$work/store" "$work/fetched"
head -c 70000 /dev/urandom >"$work/test.bin"
mkfifo "$work/ready"
"$usr/bin/kv_devsim" --serial --store "$work/store" >"$work/ready" &
sim_pid=$!
read -r -t 10 line <"$work/ready"
pts=${line#kv_devsim ready serial }
for host in "$work/host-pc" "$work/cmake/build/host"; do
    rm -f "$work/fetched/test.bin"
    LD_LIBRARY_PATH=$libdir "$host" COM "$pts,115200" "$work/test.bin" "$work/fetched" \
        >"$work/host.log" || { cat "$work/host.log" >&2; exit 1; }
    cmp "$work/test.bin" "$work/fetched/test.bin"
    cmp <(printf 'hello from a host program\n') "$work/store/images/hello.txt"
done
[ "$("$usr/bin/kv_cmds" -port COM -com_port "$pts" -com_baudrate 115200 \
    -command "#status -o ping")" = "OK>" ]

"$usr/bin/kv_gang" -device "COM $pts,115200" -json TRUE -command "#status -o ping" |
    grep -q '"ok":true,'

echo "== packages: the Python package records the library's folder and drives the simulator"
python_dir=$usr/lib/python3/dist-packages
grep -qx "LIBDIR = \"/usr/${libdir#"$usr"/}\"" "$python_dir/kv_comm/_install.py"
[ "$(KV_COMM_LIBRARY=$libdir/libkv_comm.so.1 PYTHONPATH=$python_dir /usr/bin/python3 -c '
import sys, kv_comm
with kv_comm.open("COM", sys.argv[1]) as dev:
    print(dev.command("#status -o ping").text)' "$pts,115200")" = "OK" ]

echo "== packages: the manual pages render"
for page in man1/kv_cmds.1.gz man1/kv_gang.1.gz man1/kv_devsim.1.gz man3/kv_comm.3.gz; do
    problems=$(MANWIDTH=80 man -l "$usr/share/man/$page" 2>&1 >/dev/null)
    [ -z "$problems" ] || { echo "$page: $problems" >&2; exit 1; }
    MANWIDTH=80 man -l "$usr/share/man/$page" | grep -q '^NAME'
done

echo "== packages: lintian"
# Errors fail the check; warnings are shown.
status=0
lintian --tag-display-limit 0 --fail-on error "${debs[@]}" >"$work/lintian.log" 2>&1 || status=$?
grep -v 'root privileges' "$work/lintian.log" || true
[ "$status" -eq 0 ]
echo "== packages: all checks passed: ${debs[*]##*/}"
