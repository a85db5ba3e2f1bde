#!/usr/bin/env bash
# How long `qvtdl verify` takes over a book of PAGES pages of PAGE_KB KB (2000 of 64 KB), beside
# `xxhsum -H2` (the same 128-bit hash) and `cat` to /dev/null over the same page files, with a
# warm page cache and a cold one (each page file evicted before every run). The commands are run
# in turn, run by run, and each run of qvtdl is divided by the runs of its peers next to it, so
# the ratios hold on a loaded machine. Prints per case the median wall and CPU seconds of each
# command and the median ratios of qvtdl to each peer.
#
#   bench/download/verify.sh
#   RUNS=15 PAGES=4000 bench/download/verify.sh
#   BENCH_BUILD=/path/to/build bench/download/verify.sh   # use its qvtdl and library-server
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
RUNS=${RUNS:-9}
PAGES=${PAGES:-2000}
PAGE_KB=${PAGE_KB:-64}
DISK_TMP=${DISK_TMP:-/tmp}

command -v xxhsum >/dev/null || {
    echo "installing xxhash"
    DEBIAN_FRONTEND=noninteractive apt-get install -y xxhash >/dev/null
}
if [[ -z ${BENCH_BUILD:-} ]]; then
    BENCH_BUILD="$repo/build-bench-download"
    cmake -S "$repo" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVT_BUILD_TESTS=OFF \
        -DQVT_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build "$BENCH_BUILD" --target qvtdl library-server -j2 >/dev/null
fi
QVTDL=$BENCH_BUILD/cli/qvtdl
SERVER=$BENCH_BUILD/tools/library-server/library-server

work=$(mktemp -d "$DISK_TMP/qvt-bench-verify.XXXXXX")
server_pid=""
cleanup() {
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A library of one book, served, and downloaded once: the book folder then holds its record.
mkdir -p "$work/library/books/10000001" "$work/dest" "$work/config"
printf '1\t0\t2\tbench\n' >"$work/library/categories.tsv"
printf '10000001\t1\tbook\tbench\n' >"$work/library/books.tsv"
{
    printf 'book_name=bench\r\nfore_cover_number=0\r\npreface_number=0\r\n'
    printf 'back_cover_number=0\r\ncontent_number=0\r\ntext_number=%d\r\n' "$PAGES"
    for i in 1 2 3 4 5 6; do printf 'remark_%d=x\r\n' "$i"; done
} >"$work/library/books/10000001/bookinfo.txt"
python3 - "$work/library/books/10000001" "$PAGES" "$PAGE_KB" <<'EOF'
import os, sys
folder, pages, kb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for page in range(1, pages + 1):
    with open(os.path.join(folder, "T%05d_00.QVT" % page), "wb") as out:
        out.write(os.urandom(kb * 1024))
EOF
"$SERVER" --root "$work/library" --port 0 >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q listening "$work/server.log" && break; sleep 0.1; done
base=$(sed -n 's|^listening \(http://[^/]*\)/.*|\1|p' "$work/server.log")
XDG_CONFIG_HOME="$work/config" "$QVTDL" get --title book --first-page "$base/books/10000001/T00001_00.QVT" \
    --dest "$work/dest" --connections 8 >/dev/null 2>&1
book="$work/dest/book"
XDG_CONFIG_HOME="$work/config" "$QVTDL" verify "$book" >/dev/null

python3 - "$QVTDL" "$book" "$RUNS" "$work/config" <<'EOF'
import glob, os, resource, statistics, subprocess, sys, time
qvtdl, book, runs, config = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
pages = sorted(glob.glob(os.path.join(book, "*.QVT")))
env = dict(os.environ, XDG_CONFIG_HOME=config)
commands = {
    "qvtdl verify": [qvtdl, "verify", book],
    "xxhsum -H2": ["xxhsum", "-H2"] + pages,
    "cat": ["cat"] + pages,
}

def evict():
    for page in pages:
        fd = os.open(page, os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)

def timed(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                   check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

for case in ("warm", "cold"):
    figures = {name: [] for name in commands}
    for name, command in commands.items():  # one run each, not counted
        timed(command)
    for _ in range(runs):
        for name, command in commands.items():
            if case == "cold":
                evict()
            figures[name].append(timed(command))
    print(f"{case} cache, {len(pages)} pages, {runs} runs; median wall s, cpu s")
    for name, values in figures.items():
        print(f"  {name:13} {statistics.median(v[0] for v in values):8.3f} "
              f"{statistics.median(v[1] for v in values):8.3f}")
    ours = figures["qvtdl verify"]
    for peer in ("xxhsum -H2", "cat"):
        walls = [a[0] / b[0] for a, b in zip(ours, figures[peer])]
        cpus = [a[1] / b[1] if b[1] > 0 else float("nan") for a, b in zip(ours, figures[peer])]
        print(f"  qvtdl verify / {peer}: wall {statistics.median(walls):.2f}, "
              f"cpu {statistics.median(cpus):.2f}")
EOF
