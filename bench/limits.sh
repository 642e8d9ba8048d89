#!/usr/bin/env bash
# Limits of `trackmend-cli analyze` and `decode`: a 10-hour MP3, a 5 GiB sparse file, one
# million junk bytes, 10 000 files in one run. For each: exit status, wall time and peak
# memory (peak resident size, /usr/bin/time -v), time per unit against a case a tenth or a
# sixtieth the size (time should grow linearly), and that a run stops on SIGINT (exit 130,
# the abort line as the last result line).
#   bench/limits.sh           the full cases (corpus in build/limits-corpus, about 3 GB of disk)
#   bench/limits.sh --small   the small case of each, with bounds checked (CI; under a minute)
# TRACKMEND_CLI overrides the program (default build/trackmend-cli).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
root=$(bench_root); cd "$root"
cli=${TRACKMEND_CLI:-build/trackmend-cli}
nc=$(no_cache "$cli")   # every run checks afresh
small=0
[ "${1:-}" = "--small" ] && small=1
[ -x "$cli" ] || { echo "limits: $cli not built" >&2; exit 2; }
export LC_ALL=C TRACKMEND_LANG=

if [ $small = 1 ]; then
  corpus=build/limits-small
  long_parts=30          # 20-second parts: 10 minutes
  sparse_size=1G
  file_count=1000
  analyze_limit_mb=48    # bounds checked in the small run
  decode_limit_mb=64
else
  corpus=build/limits-corpus
  long_parts=1800        # 10 hours
  sparse_size=5G
  file_count=10000
fi
mkdir -p "$corpus"
failures=0
fail() { echo "LIMIT FAILED: $*" >&2; failures=$((failures + 1)); }

# measure LABEL EXPECTED_STATUS command...: prints status, seconds and peak MB; sets
# last_seconds and last_mb.
measure() {
  local label=$1 expected=$2; shift 2
  local log status
  log=$(mktemp)
  local start; start=$(date +%s%N)
  set +e
  /usr/bin/time -v "$@" >/dev/null 2>"$log"
  status=$?
  set -e
  last_seconds=$(awk -v ns=$(( $(date +%s%N) - start )) 'BEGIN { printf "%.3f", ns / 1e9 }')
  last_mb=$(awk -F: '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$log")
  last_cpu=$(awk -F: '/User time|System time/ {s += $2} END {printf "%.2f", s}' "$log")
  # /usr/bin/time reports the command's status as its own.
  printf '%-44s exit %3d  %8s s  %8s s CPU  %7s MB\n' "$label" "$status" "$last_seconds" "$last_cpu" "$last_mb"
  [ "$status" = "$expected" ] || fail "$label: exit $status, expected $expected"
  rm -f "$log"
}

check_memory() {   # check_memory LABEL LIMIT_MB
  [ $small = 1 ] || return 0
  awk -v m="$last_mb" -v l="$2" 'BEGIN { exit !(m <= l) }' || fail "$1: peak memory $last_mb MB over $2 MB"
}

per_unit() { awk -v t="$1" -v n="$2" 'BEGIN { if (n > 0) printf "%.6f", t / n; else print "n/a" }'; }

# ---- the corpus
part="$corpus/part20s.mp3"
make_tone_mp3 "$part" 20 -b 128 -t
long="$corpus/long.mp3"
tenth="$corpus/tenth.mp3"
if [ ! -f "$long" ]; then
  for ((i = 0; i < long_parts; i++)); do cat "$part"; done > "$long"
  for ((i = 0; i < long_parts / 10; i++)); do cat "$part"; done > "$tenth"
fi
sparse="$corpus/sparse.mp3"          # a real beginning, then a hole of zeros
sparse_zero="$corpus/sparse-zero.mp3"
if [ ! -f "$sparse" ]; then
  cp "$part" "$sparse"; truncate -s "$sparse_size" "$sparse"
  truncate -s "$sparse_size" "$sparse_zero"
fi
junk="$corpus/junk.mp3"
[ -f "$junk" ] || python3 -c 'import random, sys; r = random.Random(8); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(1000000)))' > "$junk"
one="$corpus/one-second.mp3"
make_tone_mp3 "$one" 1 -b 128
many="$corpus/many"
if [ ! -d "$many" ] || [ "$(find "$many" -name '*.mp3' | wc -l)" -ne "$file_count" ]; then
  rm -rf "$many"; mkdir -p "$many"
  for ((i = 0; i < file_count; i++)); do ln "$one" "$many/$(printf '%05d' "$i").mp3"; done
  mkdir -p "$corpus/many-tenth"
  for ((i = 0; i < file_count / 10; i++)); do ln -f "$one" "$corpus/many-tenth/$(printf '%05d' "$i").mp3"; done
fi
cat "$long" "$tenth" > /dev/null

echo "== limits ($([ $small = 1 ] && echo small || echo full)): $cli, $(nproc) processors"
long_h=$(awk -v n="$long_parts" 'BEGIN { printf "%.2f", n * 20 / 3600 }')

# ---- long file
measure "analyze long ($long_h h) --jobs 1" 0 "$cli" analyze $nc --jobs 1 "$long"
check_memory "analyze long" "${analyze_limit_mb:-0}"; t_long=$last_cpu
measure "analyze tenth of it --jobs 1" 0 "$cli" analyze $nc --jobs 1 "$tenth"; t_tenth=$last_cpu
echo "   analyze CPU seconds per 20 s part: long $(per_unit "$t_long" "$long_parts"), tenth $(per_unit "$t_tenth" $((long_parts / 10)))"
measure "decode long ($long_h h) -o /dev/null" 0 "$cli" decode "$long" -o /dev/null
check_memory "decode long" "${decode_limit_mb:-0}"; t_long=$last_cpu
measure "decode tenth of it -o /dev/null" 0 "$cli" decode "$tenth" -o /dev/null; t_tenth=$last_cpu
echo "   decode CPU seconds per 20 s part: long $(per_unit "$t_long" "$long_parts"), tenth $(per_unit "$t_tenth" $((long_parts / 10)))"

# ---- sparse file: 20 s of audio then zeros; and zeros only
measure "analyze sparse $sparse_size (audio, then a hole)" 0 "$cli" analyze $nc --jobs 1 "$sparse"
check_memory "analyze sparse" "${analyze_limit_mb:-0}"
measure "analyze sparse $sparse_size (zeros only)" 1 "$cli" analyze $nc --jobs 1 "$sparse_zero"
check_memory "analyze sparse zeros" "${analyze_limit_mb:-0}"
measure "decode sparse $sparse_size (audio, then a hole)" 0 "$cli" decode "$sparse" -o /dev/null
check_memory "decode sparse" "${decode_limit_mb:-0}"

# ---- one million junk bytes
measure "analyze 1 000 000 junk bytes" 1 "$cli" analyze $nc --jobs 1 "$junk"
check_memory "analyze junk" "${analyze_limit_mb:-0}"
measure "decode 1 000 000 junk bytes" 1 "$cli" decode "$junk" -o /dev/null
check_memory "decode junk" "${decode_limit_mb:-0}"

# ---- many files in one run
measure "analyze $file_count files --jobs 1" 0 "$cli" analyze $nc --jobs 1 "$many"
check_memory "analyze many --jobs 1" "${analyze_limit_mb:-0}"; t_many=$last_cpu
measure "analyze $((file_count / 10)) files --jobs 1" 0 "$cli" analyze $nc --jobs 1 "$corpus/many-tenth"; t_tenth=$last_cpu
echo "   CPU seconds per file: $file_count files $(per_unit "$t_many" "$file_count"), $((file_count / 10)) files $(per_unit "$t_tenth" $((file_count / 10)))"
measure "analyze $file_count files --jobs $(nproc)" 0 "$cli" analyze $nc "$many"
check_memory "analyze many --jobs N" "$(( ${analyze_limit_mb:-0} * 2 ))"

# ---- Stop: SIGINT during a run
# stop_run LABEL HOW command...: starts the command and, 0.3 s later, sends SIGINT once
# (HOW 1: the run must end with the abort line), twice 0.1 s apart (HOW 2: the program ends
# at once), or once to a decode (HOW 0). Exit status 130 in each case.
stop_run() {
  local label=$1 how=$2; shift 2
  local out pid status
  out=$(mktemp)
  # A shell started in the background ignores SIGINT, and so would the program (decode has
  # no handler of its own): restore the default action before it starts.
  python3 -c 'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execvp(sys.argv[1], sys.argv[1:])' \
    "$@" >"$out" 2>/dev/null &
  pid=$!
  sleep 0.3
  local sent; sent=$(date +%s%N)
  kill -INT "$pid" 2>/dev/null || true
  if [ "$how" = 2 ]; then sleep 0.1; kill -INT "$pid" 2>/dev/null || true; fi
  set +e; wait "$pid" 2>/dev/null; status=$?; set -e
  local ms=$(( ($(date +%s%N) - sent) / 1000000 ))
  local last; last=$(tail -n 1 "$out" | tr -d '\r')
  printf '%-44s exit %3d  ended %5d ms after SIGINT, %d lines\n' "$label" "$status" "$ms" "$(wc -l <"$out")"
  [ "$status" = 130 ] || fail "$label: exit $status after SIGINT, expected 130"
  if [ "$how" = 1 ] && [ "$last" != "Aborted at user request!" ]; then fail "$label: last line '$last', not the abort line"; fi
  rm -f "$out"
}
set -m   # background runs get their own process group and the default SIGINT action
# Files with no sync at all sit between short ones: the signal arrives while they are
# walked, and files are left behind, so the abort line must close the output.
slow_dir="$corpus/slow"   # files that take a while each: zeros, no sync
if [ ! -d "$slow_dir" ]; then
  mkdir -p "$slow_dir"
  for ((i = 0; i < 4 * $(nproc); i++)); do truncate -s "$sparse_size" "$slow_dir/$(printf '%03d' "$i").mp3"; done
fi
slow=("$corpus/many-tenth" "$slow_dir" "$many")
stop_run "stop analyze (--jobs 1)" 1 "$cli" analyze $nc --lang en --jobs 1 "${slow[@]}"
stop_run "stop analyze (--jobs $(nproc))" 1 "$cli" analyze $nc --lang en "${slow[@]}"
stop_run "stop analyze twice (ends at once)" 2 "$cli" analyze $nc --lang en --jobs 1 "${slow[@]}"
stop_run "stop decode of the long file" 0 "$cli" decode "$long" -o /dev/null

if [ $failures -gt 0 ]; then
  echo "limits: $failures failed" >&2
  exit 1
fi
echo "limits: all cases ended as expected"
