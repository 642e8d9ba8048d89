# Shared helpers of the benchmark scripts: corpus making and median timing.
# shellcheck shell=bash

bench_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }

# median_seconds N command...: runs the command N times, prints the median wall time.
# The clock is bash's own: reading it costs no process, so only the command is timed.
median_seconds() {
  local runs=$1; shift
  local times=()
  for ((i = 0; i < runs; i++)); do
    local start end
    start=${EPOCHREALTIME/[.,]/}
    "$@" >/dev/null 2>&1 || true
    end=${EPOCHREALTIME/[.,]/}
    times+=($(( (end - start) * 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.4f\n", a[int((NR+1)/2)] / 1e9}'
}

# peak_rss_mb command...: peak resident size in MB as /usr/bin/time -v reports it.
peak_rss_mb() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {printf "%.1f\n", $2 / 1024}'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# make_tone_mp3 OUT SECONDS LAME_ARGS...: a music-like test signal encoded by lame.
make_tone_mp3() {
  local out=$1 seconds=$2; shift 2
  [ -f "$out" ] && return 0
  mkdir -p "$(dirname "$out")"
  local wav="${out%.mp3}.wav"
  sox -n -r 44100 -c 2 -b 16 "$wav" synth "$seconds" pluck 220 pluck 330 tremolo 3 40 vol 0.6 2>/dev/null
  lame --quiet --noreplaygain "$@" "$wav" "$out"
  rm -f "$wav"
}

# no_cache CLI: the option that keeps a run of analyze off the results cache (every
# benchmark but bench/cache.sh checks afresh), empty for a build from before the cache.
no_cache() { if "$1" analyze --help 2>/dev/null | grep -q -- '--no-cache'; then echo --no-cache; fi; }

# alternate RUNS COMMAND...: runs the commands (each one string, run by eval) in turn, one
# after the other, RUNS times after a round to warm up, so that a disturbance of the machine
# falls on all of them alike. Sets MEDIAN[i] (seconds) and SPREAD[i] (the middle half of the
# runs, "low-high") for the i-th command.
alternate() {
  local runs=$1; shift
  local -a commands=("$@") times=()
  local round k start end
  for ((round = -1; round < runs; round++)); do
    for ((k = 0; k < ${#commands[@]}; k++)); do
      start=${EPOCHREALTIME/[.,]/}
      eval "${commands[k]}" >/dev/null 2>&1 || true
      end=${EPOCHREALTIME/[.,]/}
      if ((round >= 0)); then times[k]+="$((end - start)) "; fi
    done
  done
  MEDIAN=() SPREAD=()
  for ((k = 0; k < ${#commands[@]}; k++)); do
    local line
    line=$(tr ' ' '\n' <<<"${times[k]}" | grep . | sort -n | awk '{v[NR] = $1} END {
      q = int((NR + 3) / 4); printf "%.4f %.4f-%.4f", v[int((NR + 1) / 2)] / 1e6, v[q] / 1e6, v[NR + 1 - q] / 1e6 }')
    MEDIAN[k]=${line%% *}
    SPREAD[k]=${line#* }
  done
}

# goal_line NAME OURS PEER GOAL: the ratio of two medians against its goal (at most GOAL).
goal_line() {
  local r
  r=$(ratio "$2" "$3")
  printf '%-52s %6s  (goal: at most %s) %s\n' "$1" "$r" "$4" "$(awk -v r="$r" -v g="$4" 'BEGIN { print (r <= g) ? "met" : "NOT MET" }')"
}
