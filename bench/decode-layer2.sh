#!/usr/bin/env bash
# Decode speed of Layer II: a 10-minute 192 kbit/s stereo file decoded single-threaded to raw
# PCM by trackmend-cli, mpg123 and ffmpeg, best of N runs each, and the ratios.
# Usage: bench/decode-layer2.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-5}"
cli="$build/trackmend-cli"
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 2; }
for p in sox twolame mpg123 ffmpeg; do
  command -v "$p" >/dev/null || { echo "needs $p" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Ten minutes of pink noise with a tone over it: every subband carries bits.
sox -n -r 44100 -c 2 -b 16 "$work/src.wav" synth 600 pinknoise synth 600 sine mix 330 vol 0.5
twolame --quiet -b 192 "$work/src.wav" "$work/test.mp2"
rm -f "$work/src.wav"

best() {   # best wall time in seconds of running "$@" $runs times
  local best=""
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    best=$(echo "$t0 $t1 ${best:-1e9}" | awk '{d=$2-$1; print (d<$3)?d:$3}')
  done
  echo "$best"
}

ours=$(best "$cli" decode "$work/test.mp2" -o /dev/null)
mpg=$(best mpg123 -q -s "$work/test.mp2")
ff=$(best ffmpeg -nostdin -v quiet -threads 1 -i "$work/test.mp2" -f s16le -y /dev/null)

printf 'Layer II, 10 min, 192 kbit/s stereo 44.1 kHz (best of %s)\n' "$runs"
printf '  trackmend-cli decode  %6.3f s\n' "$ours"
printf '  mpg123 -s             %6.3f s\n' "$mpg"
printf '  ffmpeg -f s16le       %6.3f s\n' "$ff"
awk -v o="$ours" -v m="$mpg" -v f="$ff" 'BEGIN {
  printf "  ratio to mpg123: %.2f (time ours / theirs)\n", o / m
  printf "  ratio to ffmpeg: %.2f (goal: at most 1.00)\n", o / f }'
