#!/usr/bin/env bash
# Accuracy and speed of `DuzuruzOzir --transcribe` beside `pocketsphinx_continuous` with its defaults, on the
# same LibriVox recordings in the same run: word error rate with sclite, and per-file wall time (best of N).
#   bench/speech/compare.sh [path/to/DuzuruzOzir] [runs]
set -euo pipefail
bin=${1:-build/release/src/DuzuruzOzir}
runs=${2:-3}
data=/usr/share/pocketsphinx/test/data/librivox
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
best() { # best wall time of $runs runs of a command; its output lands in $work/out
    local best=""
    for _ in $(seq "$runs"); do
        local t0 t1
        t0=$(now); "$@" >"$work/out" 2>/dev/null; t1=$(now)
        best=$(echo "$t0 $t1 ${best:-999999}" | awk '{d=$2-$1; print (d<$3)?d:$3}')
    done
    echo "$best"
}

sed -e 's/<s> //; s/ <\/s>//' "$data/transcription" >"$work/ref.trn"
: >"$work/ours.trn"
: >"$work/theirs.trn"
printf '%-45s %8s %10s %8s %7s\n' file audio_s ours_s ps_s ratio
total_audio=0; total_ours=0; total_theirs=0
for id in $(cat "$data/fileids"); do
    wav="$data/$id.wav"
    audio=$(python3 -c "import sys,wave; w=wave.open('$wav'); print(w.getnframes()/w.getframerate())" 2>/dev/null || echo 0)
    ours=$(best "$bin" --transcribe "$wav")
    sed -n 's/^RAW: //p' "$work/out" | tr 'A-Z' 'a-z' | tr -d '\n' >"$work/hyp"
    echo " ($id)" >>"$work/hyp"; cat "$work/hyp" >>"$work/ours.trn"
    theirs=$(best pocketsphinx_continuous -infile "$wav")
    tr '\n' ' ' <"$work/out" | sed 's/ *$//' >"$work/hyp"; echo " ($id)" >>"$work/hyp"; cat "$work/hyp" >>"$work/theirs.trn"
    printf '%-45s %8.2f %10.3f %8.3f %7.2f\n' "$id" "$audio" "$ours" "$theirs" "$(echo "$ours $theirs" | awk '{print $1/$2}')"
    total_audio=$(echo "$total_audio $audio" | awk '{print $1+$2}')
    total_ours=$(echo "$total_ours $ours" | awk '{print $1+$2}')
    total_theirs=$(echo "$total_theirs $theirs" | awk '{print $1+$2}')
done
wer() { sctk sclite -r "$work/ref.trn" trn -h "$1" trn -i rm -o sum stdout 2>/dev/null | awk '/Sum\/Avg/{print $(NF-2)}'; }
echo
printf 'total: audio %.2f s, ours %.3f s, pocketsphinx_continuous %.3f s, ratio %.2f\n' \
    "$total_audio" "$total_ours" "$total_theirs" "$(echo "$total_ours $total_theirs" | awk '{print $1/$2}')"
echo "word error rate: ours $(wer "$work/ours.trn") %, pocketsphinx_continuous $(wer "$work/theirs.trn") %"
