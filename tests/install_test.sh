#!/usr/bin/env bash
# Installs kv_comm into a scratch prefix, builds the example host program
# against the installed header and library twice (pkg-config, and CMake's
# find_package), and runs it against the simulator: ping, buffer, file sent
# and fetched back. The installed Python package finds the installed library
# by itself and stores a buffer.
set -euo pipefail
build=$1
source_dir=$2
. "$source_dir/scripts/devsim_ready.sh"
devsim=$build/sim/kv_devsim
work=$(mktemp -d /tmp/kv-install-XXXXXX)
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
PKG_CONFIG_PATH=$work/prefix/$libdir/pkgconfig
export PKG_CONFIG_PATH
[ "$(pkg-config --modversion kv_comm)" = "1.05" ]
cc "$source_dir/api/example/kv_comm_example.c" $(pkg-config --cflags --libs kv_comm) \
    -Wl,-rpath,"$work/prefix/$libdir" -o "$work/host-pc"

mkdir -p "$work/cmake"
cat >"$work/cmake/CMakeLists.txt" <<EOT
cmake_minimum_required(VERSION 3.20)
project(host C)
find_package(kv_comm 1.05 REQUIRED)
add_executable(host "$source_dir/api/example/kv_comm_example.c")
target_link_libraries(host PRIVATE kv_comm::kv_comm)
EOT
cmake -S "$work/cmake" -B "$work/cmake/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake/build" >/dev/null

mkdir -p "$work/store" "$work/fetched"
head -c 70000 /dev/urandom >"$work/test.bin"
devsim_start "$work" "$devsim" --serial --store "$work/store" || {
    sim_pid=$devsim_pid
    exit 1
}
sim_pid=$devsim_pid
pts=$devsim_where
for host in "$work/host-pc" "$work/cmake/build/host"; do
    rm -f "$work/fetched/test.bin"
    "$host" COM "$pts,115200" "$work/test.bin" "$work/fetched"
    cmp "$work/test.bin" "$work/fetched/test.bin"
    cmp <(printf 'hello from a host program\n') "$work/store/images/hello.txt"
done
PYTHONPATH=$work/prefix/lib/python3/dist-packages env -u KV_COMM_LIBRARY -u LD_LIBRARY_PATH \
    /usr/bin/python3 - "$pts,115200" "$work/prefix/$libdir" <<'EOT'
import sys
import kv_comm
with kv_comm.open("COM", sys.argv[1]) as dev:
    assert dev.command("#status -o ping") == ("OK", ">")
    dev.send_buffer(b"from python", "py.txt", "\\images")
assert kv_comm._library.load()._name.startswith(sys.argv[2]), kv_comm._library.load()._name
EOT
cmp <(printf 'from python') "$work/store/images/py.txt"
echo "installed library works"
