#!/usr/bin/env bash
# The window's start-up time, CPU and peak memory on a catalogue of BOOKS books, beside sqlite3
# reading every record of the same file, each the median of RUNS runs in the same session.
#
#   bench/app/run_windowstart.sh
#   BOOKS=300000 RUNS=5 BUILD=/path/to/build bench/app/run_windowstart.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
BUILD=${BUILD:-$here/../../build}
BOOKS=${BOOKS:-1000000}
RUNS=${RUNS:-3}
bench=$BUILD/bench/app/bench_windowstart
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" write "$work" "$BOOKS"
echo "catalogue of $BOOKS books: $(du -m "$work/qvtinfo.cds" | cut -f1) MB"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: > "$work/window" ; : > "$work/peer"
for _ in $(seq "$RUNS"); do
    "$bench" "$work" | tee -a "$work/window.txt" |
        awk '{ print $3, $5, $9 }' >> "$work/window"
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" \
        sqlite3 "$work/qvtinfo.cds" 'SELECT * FROM catalogue ORDER BY ID' > /dev/null
    awk '{ print $1, $2 + $3, int($4 / 1024) }' "$work/time" >> "$work/peer"
done

for who in window peer; do
    wall=$(cut -d' ' -f1 "$work/$who" | median)
    cpu=$(cut -d' ' -f2 "$work/$who" | median)
    mem=$(cut -d' ' -f3 "$work/$who" | median)
    printf '%-8s %6.2f s wall %6.2f s CPU %6d MB peak\n' "$who" "$wall" "$cpu" "$mem"
    eval "${who}_cpu=$cpu ${who}_mem=$mem"
done
awk -v a="$window_cpu" -v b="$peer_cpu" -v m="$window_mem" -v n="$peer_mem" \
    'BEGIN { printf "window / sqlite3: %.2f x the CPU, %.2f x the memory\n", a / b, m / n }'
