# Sourced by the shell benchmarks: re-runs the caller inside the project's headless desktop, then gives it a
# private home and sound server, `start_tray`, a `start_program` that runs the program with its debug trace
# until it listens, and `cpu`, the program's processor ticks so far. Everything started is stopped at exit.
#   source "$(dirname "$0")/session.sh" "$@"      (the caller's first argument: the binary, optional)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ -z "${KIVO_BENCH_INSIDE:-}" ]; then
    exec env KIVO_BENCH_INSIDE=1 "$root/scripts/test-desktop" -- "$0" "$@"
fi
binary=$(realpath "${1:-$root/build/release/src/DuzuruzOzir}")
work=$(mktemp -d "${TMPDIR:-/tmp}/duzuruz-bench-XXXXXX")
pids=()
cleanup() {
    xdotool keyup Alt_R 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    "$root/scripts/test-sound-server" stop "$work/pulse" || true
    rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$HOME" "$XDG_CONFIG_HOME/DuzuruzOzir" "$XDG_DATA_HOME"
PULSE_SERVER=$("$root/scripts/test-sound-server" start "$work/pulse")
export PULSE_SERVER
hz=$(getconf CLK_TCK)

# A tray host, as on most desktops, so the program can wait as an icon.
start_tray() {
    trayer --edge top --align right --widthtype request --height 26 --SetDockType true >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
}

start_program() {
    KIVO_DEBUG_SESSION=1 "$binary" 2>"$work/trace" &
    app=$!
    pids+=($app)
    for _ in $(seq 200); do grep -q "KIVO listening" "$work/trace" && break; sleep 0.1; done
}
cpu() { awk '{print $14 + $15}' "/proc/$app/stat"; }
