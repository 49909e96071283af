#!/usr/bin/env bash
# The program's CPU use while it waits, in the project's headless desktop with a tray host: first with the
# main window on screen (the ambient meter runs), then with it closed (nothing should run at all).
#   bench/shell/idle-cpu.sh [BINARY]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${KIVO_BENCH_INSIDE:-}" ]; then
    exec env KIVO_BENCH_INSIDE=1 "$root/scripts/test-desktop" -- "$0" "$@"
fi
binary=$(realpath "${1:-$root/build/release/src/DuzuruzOzir}")
work=$(mktemp -d "${TMPDIR:-/tmp}/duzuruz-idle-XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    "$root/scripts/test-sound-server" stop "$work/pulse" || true
    rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
PULSE_SERVER=$("$root/scripts/test-sound-server" start "$work/pulse")
export PULSE_SERVER
trayer --edge top --align right --widthtype request --height 26 --SetDockType true >/dev/null 2>&1 &
pids+=($!)
sleep 1
KIVO_DEBUG_SESSION=1 "$binary" 2>"$work/trace" &
app=$!
pids+=($app)
for _ in $(seq 200); do grep -q "KIVO listening" "$work/trace" && break; sleep 0.1; done
sleep 2
hz=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$app/stat"; }
measure() {
    local a b
    a=$(cpu); sleep 10; b=$(cpu)
    awk -v t=$((b - a)) -v hz="$hz" -v what="$1" 'BEGIN { printf "%-40s %5.2f %% of one core\n", what, 100 * t / hz / 10 }'
}
measure "idle, main window shown (ambient meter)"
# Closing the window (the window manager's Alt+F4) hides it; the program stays in the tray.
for w in $(xdotool search --name '^Vadavuv Kivo$'); do xdotool windowactivate --sync "$w" key alt+F4 2>/dev/null || true; done
sleep 1
measure "idle, main window closed"
echo "resident memory: $(awk '/VmRSS/ {print $2, $3}' "/proc/$app/status")"
