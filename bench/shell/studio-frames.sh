#!/usr/bin/env bash
# The Studio's particle field in the project's headless desktop (Mesa's software OpenGL): what one frame
# costs to draw and how long until the window shows it, resting and while a dictation records LibriVox
# speech, with the program's CPU use in each.
#   bench/shell/studio-frames.sh [BINARY]
source "$(dirname "$0")/session.sh" "$@"
echo '{"outputMode":"verbatim","autoPaste":false}' >"$XDG_CONFIG_HOME/DuzuruzOzir/settings.json"
start_program
# Averages of the field's trace lines from line $1 on, and the CPU use over $2 seconds since $3 ticks.
report() {
    local from=$1 seconds=$2 before=$3 what=$4
    local after
    after=$(cpu)
    tail -n +"$from" "$work/trace" | awk -v what="$what" -v t=$((after - before)) -v hz="$hz" -v s="$seconds" '
        /^KIVO field / { n++; frames += $3; draw += $6; screen += $10 }
        END {
            if (n == 0) { printf "%-28s no frames traced\n", what; exit }
            printf "%-28s %4.0f frames/s, draw %.2f ms, on screen %.2f ms per frame, CPU %.1f %% of one core\n",
                what, frames / s, draw / n, screen / n, 100 * t / hz / s
        }'
}

sleep 3
mark=$(($(wc -l <"$work/trace") + 1)); before=$(cpu)
sleep 12
report "$mark" 12 "$before" "resting (idle, silent)"

clip=/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0890.wav
xdotool keydown Alt_R
for _ in $(seq 100); do grep -q "KIVO live started" "$work/trace" && break; sleep 0.1; done
mark=$(($(wc -l <"$work/trace") + 1)); before=$(cpu)
start=$(date +%s.%N)
paplay --device=vmic_sink "$clip"
xdotool keyup Alt_R
seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%d", b - a }')
report "$mark" "$seconds" "$before" "recording (LibriVox speech)"
