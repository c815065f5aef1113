#!/usr/bin/env bash
# The README's demo: builds kv_cmds and the device simulator kv_devsim,
# starts the simulator on loopback LAN and on a pseudo-terminal, runs kv_cmds
# against each (a command, then a file sent and fetched back), shows what
# each run printed and its exit status, and stops the simulator.
# Exit status: 0 when every run succeeded, 1 otherwise.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
. "$root/scripts/devsim_ready.sh"

"$root/scripts/setup.sh" || exit 1
echo "== building kv_cmds and kv_devsim in $build"
cmake -S "$root" -B "$build" -G Ninja >/dev/null || exit 1
cmake --build "$build" --target kv_cmds kv_devsim -j "$(nproc 2>/dev/null || echo 2)" >/dev/null || exit 1
kv_cmds="$build/cli/kv_cmds"
kv_devsim="$build/sim/kv_devsim"

work=$(mktemp -d /tmp/kv_demo_XXXXXX)
sim_pids=()
cleanup() {
    for pid in "${sim_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Starts kv_devsim with the given options and sets `ready` to the rest of its
# ready line ("lan 127.0.0.1:PORT" or "serial /dev/pts/N").
start_simulator() {
    local name=$1
    shift
    mkdir -p "$work/$name/store"
    devsim_start "$work/$name" "$kv_devsim" "$@" --store "$work/$name/store"
    local started=$?
    sim_pids+=("$devsim_pid")
    [ "$started" -eq 0 ] || exit 1
    ready="$devsim_link $devsim_where"
    echo "   kv_devsim $* -> ready $ready"
}

failures=0
# Runs kv_cmds with the given options; shows its output and exit status.
run() {
    echo "   \$ kv_cmds$(printf ' %q' "$@")"
    local output status
    output=$("$kv_cmds" "$@" 2>&1)
    status=$?
    [ -z "$output" ] || printf '%s\n' "$output" | sed 's/^/     | /'
    echo "     exit status $status"
    [ "$status" -eq 0 ] || failures=$((failures + 1))
}

# A file to send and fetch back.
mkdir -p "$work/local" "$work/fetched"
head -c 5000 /dev/urandom >"$work/local/demo.bin"

transfer_round() {
    run "$@" -sendfile "$work/local/demo.bin" -dest '\demo'
    rm -f "$work/fetched/demo.bin"
    run "$@" -getfile '\demo\demo.bin' -dest "$work/fetched/"
    if cmp -s "$work/local/demo.bin" "$work/fetched/demo.bin"; then
        echo "   the fetched file is identical to the one sent"
    else
        echo "   the fetched file differs from the one sent (or is missing)"
        failures=$((failures + 1))
    fi
}

echo "== LAN: the simulator on loopback TCP and UDP"
start_simulator lan --lan 127.0.0.1:0
lan_address=${ready#lan }
run -port LAN -com_port "$lan_address" -command "#status -o ping"
transfer_round -port LAN -com_port "$lan_address"

echo "== serial: the simulator on a pseudo-terminal"
start_simulator serial --serial
pty=${ready#serial }
run -port COM -com_port "$pty" -com_baudrate 115200 -command "#status -o ping"
transfer_round -port COM -com_port "$pty" -com_baudrate 115200

echo "== stopping the simulator"
cleanup
sim_pids=()
trap - EXIT
if [ "$failures" -eq 0 ]; then
    echo "== demo done: every run succeeded"
    exit 0
fi
echo "== demo done: $failures run(s) failed"
exit 1
