#!/usr/bin/env bash
# The whole-catalogue walk at the sizes users reach (100,000, 300,000 and 1,000,000 books), each
# beside sqlite3 importing the same records in the same run (run_mirror.sh), then the CPU per
# category of each size against the smallest, which should stay flat.
#
#   bench/catalogue/run_scale.sh
#   SIZES="100000 1000000" BUILD=/path/to/build bench/catalogue/run_scale.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
SIZES=${SIZES:-"100000 300000 1000000"}
out=$(mktemp)
trap 'rm -f "$out"' EXIT

for books in $SIZES; do
    echo "== $books books"
    BOOKS=$books "$here/run_mirror.sh" | tee -a "$out" | sed -n '1,7p'
done
echo
awk '/^walk CPU per category/ { v[++n] = $5; b[n] = $7; gsub(/\(/, "", b[n]) }
     END {
         worst = 0
         for (i = 1; i <= n; i++) {
             r = v[i] / v[1]
             if (r > worst) worst = r
             printf "%-10s %9.1f us CPU per category, %.2f x the smallest\n", b[i], v[i], r
         }
         printf "largest growth %.2f [target <= 1.5: %s]\n", worst, worst <= 1.5 ? "met" : "MISSED"
     }' "$out"
