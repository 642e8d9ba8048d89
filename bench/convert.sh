#!/usr/bin/env bash
# Times `trackmend-cli convert` with the dialog's default options (corrupt files tried,
# Normalize on) against the fastest peer pipelines on the same files: a 10-minute
# 128 kbit/s file as 1:1 (mpg123 -w, then sox gain -n) and as 1:4 (ffmpeg adpcm_ima_wav),
# and a folder of 200 short files with --jobs N against mpg123 -w file by file.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
root=$(bench_root); cd "$root"
cli=build/trackmend-cli
corpus=build/bench-corpus
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
runs=${RUNS:-5}
jobs=$(nproc)
cores=$jobs

make_tone_mp3 "$corpus/10min.mp3" 600 -b 128 -t
make_tone_mp3 "$corpus/short.mp3" 20 -b 128
mkdir -p "$corpus/short"
for i in $(seq -w 1 200); do [ -f "$corpus/short/$i.mp3" ] || cp "$corpus/short.mp3" "$corpus/short/$i.mp3"; done

one_to_one() { rm -f "$work"/tm/*; "$cli" convert --jobs 1 --dest "$work/tm" "$corpus/10min.mp3"; }
one_to_four() { rm -f "$work"/tm/*; "$cli" convert --jobs 1 --format 1:4 --dest "$work/tm" "$corpus/10min.mp3"; }
peer_one_to_one() { mpg123 -q -w "$work/p.wav" "$corpus/10min.mp3" && sox "$work/p.wav" "$work/p2.wav" gain -n -0.45; }
peer_one_to_four() { ffmpeg -v quiet -y -i "$corpus/10min.mp3" -c:a adpcm_ima_wav "$work/f.wav"; }
folder() { rm -f "$work"/tm/*; "$cli" convert --jobs "$jobs" --dest "$work/tm" "$corpus/short"; }
peer_folder() { for f in "$corpus"/short/*.mp3; do mpg123 -q -w "$work/s.wav" "$f"; done; }
mkdir -p "$work/tm"

a=$(median_seconds "$runs" one_to_one); pa=$(median_seconds "$runs" peer_one_to_one)
b=$(median_seconds "$runs" one_to_four); pb=$(median_seconds "$runs" peer_one_to_four)
c=$(median_seconds "$runs" folder); pc=$(median_seconds 3 peer_folder)
goal=$(awk -v n="$cores" 'BEGIN { g = 1.6 / n; if (g < 0.2) g = 0.2; printf "%.2f", g }')
printf '%-40s %10s %10s %8s\n' case trackmend peer ratio
printf '%-40s %10s %10s %8s\n' "10 min 1:1 + normalise (mpg123+sox)" "$a" "$pa" "$(ratio "$a" "$pa")"
printf '%-40s %10s %10s %8s\n' "10 min 1:4 + normalise (ffmpeg)" "$b" "$pb" "$(ratio "$b" "$pb")"
printf '%-40s %10s %10s %8s\n' "200 files --jobs $jobs (mpg123 -w each)" "$c" "$pc" "$(ratio "$c" "$pc")"
echo "goals: ratios below 1 for one file; the folder at most $goal"
