#!/usr/bin/env bash
# The transfer limits measured on the engine: nginx serves a generated book on 127.0.0.1, and
# bench_limits fetches it with TSingleDownload under a rate limit (100 KB/s, 1 MB/s, 10 MB/s) with
# 10 and 40 connections, and under a request cap, each averaged over SECONDS whole seconds after
# the first. Last, the unlimited speed with and without the limits in the engine ("none": no
# limits object, the engine as before), alternating run by run, whole book each time.
#
#   bench/download/run_limits.sh
#   SECONDS_WINDOW=10 RATES="100K 1M 10M" CONNECTIONS="10 40" CAPS="5 20" RUNS=5 bench/download/run_limits.sh
#   BENCH_BUILD=/path/to/build bench/download/run_limits.sh   # its bench_limits
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=SCRIPTDIR/book_server.sh
source "$here/book_server.sh"
SECONDS_WINDOW=${SECONDS_WINDOW:-10}
read -r -a rates <<<"${RATES:-100K 1M 10M}"
read -r -a connections <<<"${CONNECTIONS:-10 40}"
read -r -a caps <<<"${CAPS:-5 20}"
RUNS=${RUNS:-5}
PORT=${PORT:-18395}
SHM_TMP=${SHM_TMP:-/dev/shm}

command -v nginx >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y nginx >/dev/null
if [[ -z ${BENCH_BUILD:-} ]]; then
    BENCH_BUILD="$repo/build-bench-download"
    cmake -S "$repo" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVT_BUILD_TESTS=OFF \
        -DQVT_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build "$BENCH_BUILD" --target bench_limits -j2 >/dev/null
fi
BENCH=${BENCH_LIMITS:-$BENCH_BUILD/bench/download/bench_limits}

make_nginx_work limits

docroot="$work/www"
# 10 MB/s for 12 s, in 64 KB pages; small pages for the request cap.
make_book "$docroot/big" 2200 65536
make_book "$docroot/small" 2000 4096

start_nginx "$work" "$docroot" "$PORT" big/bookinfo.txt

fetch() { # book, connections, rate, requests/s, seconds [none]
    local dest="$work/dest"
    rm -rf "$dest" && mkdir -p "$dest"
    "$BENCH" "http://127.0.0.1:$PORT/$1/T00001_00.QVT" "$dest" "$2" "$3" "$4" "$5" ${6:+"$6"}
}

echo "== rate limits, averaged over $SECONDS_WINDOW s"
for rate in "${rates[@]}"; do
    for n in "${connections[@]}"; do
        fetch big "$n" "$rate" 0 "$SECONDS_WINDOW"
    done
done

echo "== request caps (4 KB pages), averaged over $SECONDS_WINDOW s"
for cap in "${caps[@]}"; do
    for n in "${connections[@]}"; do
        fetch small "$n" 0 "$cap" "$SECONDS_WINDOW"
    done
done

echo "== no limit: the whole 64 KB-page book, 40 connections, with and without the limits ($RUNS runs each)"
for run in $(seq "$RUNS"); do
    fetch big 40 0 0 0
    fetch big 40 0 0 0 none
done
