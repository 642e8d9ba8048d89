#!/usr/bin/env bash
# Times the desktop program against its command-line twin on the same work: analysing
# 10 000 short files and converting a 10-minute file (1:1, normalised). The program is
# timed from inside, from the press of Start to the run's closing message (with its real
# windows, under Xvfb when there is no display); the CLI as the whole run of the process.
# Goal: program <= 1.5 x CLI + 0.2 s. Run after scripts/setup; the corpus is kept in
# build/bench-corpus (the 10 000 files are hard links of one file).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
root=$(bench_root); cd "$root"
corpus=build/bench-corpus
runs=${RUNS:-5}
files=${FILES:-10000}
mkdir -p "$corpus"

cmake -S . -B build -DTRACKMEND_BUILD_BENCH=ON >/dev/null
cmake --build build --target trackmend_gui_bench trackmend-cli >/dev/null

make_tone_mp3 "$corpus/10min.mp3" 600 -b 128 -t
make_tone_mp3 "$corpus/3s.mp3" 3 -b 128
many=$corpus/many-$files
if [ ! -d "$many" ] || [ "$(ls "$many" | wc -l)" -ne "$files" ]; then
  rm -rf "$many" && mkdir -p "$many"
  for i in $(seq -w 1 "$files"); do ln "$corpus/3s.mp3" "$many/$i.mp3"; done
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

gui() {
  if [ -n "${DISPLAY:-}" ]; then build/trackmend_gui_bench "$@"
  else xvfb-run -a -s "-screen 0 1280x1024x24" build/trackmend_gui_bench "$@"; fi
}
# The median of the program's own times, the first (cold) run left out.
gui_median() {
  gui "$1" $((runs + 1)) "${@:2}" 2>/dev/null | awk '/^seconds:/ {print $2}' | tail -n +2 | sort -n |
    awk '{a[NR]=$1} END {printf "%.4f\n", a[int((NR+1)/2)]}'
}
goal() { awk -v c="$1" 'BEGIN { printf "%.4f", 1.5 * c + 0.2 }'; }
verdict() { awk -v g="$1" -v c="$2" 'BEGIN { print (g <= 1.5 * c + 0.2) ? "met" : "MISSED" }'; }

printf '%-34s %10s %10s %10s %8s %7s\n' case program cli goal ratio ""
cli_a=$(median_seconds "$runs" build/trackmend-cli analyze --no-cache "$many")
gui_a=$(gui_median analyze "$many")
printf '%-34s %10s %10s %10s %8s %7s\n' "analyze $files files" "$gui_a" "$cli_a" "$(goal "$cli_a")" \
  "$(ratio "$gui_a" "$cli_a")" "$(verdict "$gui_a" "$cli_a")"
cli_c=$(median_seconds "$runs" build/trackmend-cli convert --dest "$out" "$corpus/10min.mp3")
gui_c=$(gui_median convert "$out" "$corpus/10min.mp3")
printf '%-34s %10s %10s %10s %8s %7s\n' "convert a 10-minute file" "$gui_c" "$cli_c" "$(goal "$cli_c")" \
  "$(ratio "$gui_c" "$cli_c")" "$(verdict "$gui_c" "$cli_c")"
