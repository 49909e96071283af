#!/usr/bin/env bash
# The program's resident memory while it waits in the tray with the speech model loaded and its studio
# window closed: once as it runs here, where Mesa's software OpenGL drew the window's field, and once with
# Qt's OpenGL integration off, which leaves the program's own share. The largest mappings show where it goes.
#   bench/shell/idle-memory.sh [BINARY]
if [ -z "${KIVO_MEMORY_RUN:-}" ]; then
    KIVO_MEMORY_RUN=1 "$0" "$@" && KIVO_MEMORY_RUN=1 QT_XCB_GL_INTEGRATION=none "$0" "$@"
    exit
fi
source "$(dirname "$0")/session.sh" "$@"
start_tray
start_program
sleep 3
for w in $(xdotool search --pid "$app" --name '^Vadavuv Kivo$'); do
    xdotool windowactivate --sync "$w" key alt+F4 2>/dev/null || true
done
sleep 2
echo "idle in the tray, model loaded (OpenGL integration: ${QT_XCB_GL_INTEGRATION:-default}):" \
    "$(awk '/VmRSS/ {print $2}' "/proc/$app/status") KiB resident; largest mappings (KiB):"
awk '/^[0-9a-f]+-/ {name = $6 ? $6 : "[anonymous]"} /^Rss:/ {rss[name] += $2}
     END {for (n in rss) if (rss[n] > 4000) print "   ", rss[n], n}' "/proc/$app/smaps" | sort -rn | head -6
