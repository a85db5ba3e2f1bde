#!/usr/bin/env bash
# Generates a library of BOOKS books (default 100,000), serves it with the demo library server
# on 127.0.0.1 and mirrors it whole with bench_mirror, beside sqlite3 importing the same records.
#
#   bench/catalogue/run_mirror.sh
#   BOOKS=20000 bench/catalogue/run_mirror.sh
#   BUILD=/path/to/build bench/catalogue/run_mirror.sh   # use built bench_mirror and library-server
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
BOOKS=${BOOKS:-100000}

command -v sqlite3 >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y sqlite3 >/dev/null

if [[ -z ${BUILD:-} ]]; then
    BUILD="$repo/build-bench-mirror"
    cmake -S "$repo" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVT_BUILD_TESTS=OFF >/dev/null
    cmake --build "$BUILD" --target bench_mirror library-server -j2 >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qvt-bench-mirror.XXXXXX")
server_pid=""
cleanup() {
    if [[ -n $server_pid ]] && kill -0 "$server_pid" 2>/dev/null; then
        kill "$server_pid"
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

"$BUILD/tools/library-server/library-server" --generate "$work/library" --books "$BOOKS"
"$BUILD/tools/library-server/library-server" --root "$work/library" >"$work/server.out" &
server_pid=$!
for _ in $(seq 2400); do
    grep -q '^listening ' "$work/server.out" && break
    sleep 0.05
done
url=$(sed -n 's/^listening //p' "$work/server.out")
[[ -n $url ]] || { echo "library-server did not start" >&2; exit 1; }
"$BUILD/bench/catalogue/bench_mirror" "$url"
if [[ -d /dev/shm && -w /dev/shm ]]; then
    # The same with the response file in memory: what passing the answers through a file costs
    # on a disk.
    echo
    "$BUILD/bench/catalogue/bench_mirror" "$url" /dev/shm | sed -n '1,4p'
fi
# utime and stime of the server (both walks), in clock ticks: loading the library and every answer.
read -r utime stime < <(awk '{ print $14, $15 }' "/proc/$server_pid/stat")
awk -v t=$((utime + stime)) -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%-28s %9.2f s CPU (loading the library and every answer)\n", "library-server", t / hz }'
