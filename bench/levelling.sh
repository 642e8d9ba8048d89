#!/usr/bin/env bash
# Times the levelling modes of `trackmend-cli convert` against a conversion without one, on
# an album of four 3-minute files (one folder), with one job and with one per processor:
# what the measuring pass of the loudness modes (float decoding, resampling, EBU R128
# loudness and true peak) and the album modes' waiting for their folder cost against the
# single pass, and the peer pipeline of a loudness conversion (ffmpeg's loudnorm, two passes).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
root=$(bench_root); cd "$root"
cli=${CLI:-build/trackmend-cli}
corpus=build/bench-corpus/album
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
runs=${RUNS:-5}
mkdir -p "$corpus" "$work/out"
for i in 1 2 3 4; do make_tone_mp3 "$corpus/0$i.mp3" 180 -b 192; done

run() { rm -f "$work"/out/*; "$cli" convert --jobs "$1" --normalize "$2" --dest "$work/out" "$corpus"; }
peer() {
  for f in "$corpus"/*.mp3; do
    ffmpeg -v quiet -y -i "$f" -af loudnorm=I=-18:TP=-1:print_format=none -ar 44100 "$work/p.wav"
  done
}

printf '%-16s %10s %10s %10s %10s\n' mode "jobs 1" "x off" "jobs $(nproc)" "x off"
base1=$(median_seconds "$runs" run 1 off); baseN=$(median_seconds "$runs" run "$(nproc)" off)
for mode in off peak album loudness album-loudness; do
  a=$(median_seconds "$runs" run 1 "$mode"); b=$(median_seconds "$runs" run "$(nproc)" "$mode")
  printf '%-16s %10s %10s %10s %10s\n' "$mode" "$a" "$(ratio "$a" "$base1")" "$b" "$(ratio "$b" "$baseN")"
done
p=$(median_seconds 3 peer)
printf '%-16s %10s %10s\n' "ffmpeg loudnorm" "$p" "$(ratio "$p" "$base1")"
