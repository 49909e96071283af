#!/usr/bin/env bash
# The program's CPU use while it waits, in the project's headless desktop with a tray host: first with the
# main window on screen (the ambient meter runs), then with it closed (nothing should run at all).
#   bench/shell/idle-cpu.sh [BINARY]
source "$(dirname "$0")/session.sh" "$@"
start_tray
start_program
sleep 2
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
