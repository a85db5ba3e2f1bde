#!/usr/bin/env bash
# What recording the pages (the manifest's line, the fingerprint of the bytes, the validators)
# costs a download: the engine (bench_download) fetches the same book from nginx on 127.0.0.1
# with and without recording (--no-record), the two alternating run by run so each pair shares
# the machine's mood. Prints for each the median instructions (valgrind's count, the same from
# run to run whatever the machine's load: the figure the goal is judged on), and the median CPU
# (user + system) and wall seconds of native runs, with the run-by-run ratios and their spread.
#
#   bench/download/record.sh                  # 2000 pages of 8 KB, 40 connections
#   RUNS=41 VALGRIND_RUNS=5 bench/download/record.sh
#   PAGE_KB=64 bench/download/record.sh
#   BENCH_BUILD=/path/to/build bench/download/record.sh   # use its bench_download
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=SCRIPTDIR/book_server.sh
source "$here/book_server.sh"
RUNS=${RUNS:-21}
VALGRIND_RUNS=${VALGRIND_RUNS:-5}
PAGES=${PAGES:-2000}
PAGE_KB=${PAGE_KB:-8}
CONNECTIONS=${CONNECTIONS:-40}
PORT=${PORT:-18395}
SHM_TMP=${SHM_TMP:-/dev/shm}

need_packages=()
command -v nginx >/dev/null || need_packages+=(nginx)
command -v valgrind >/dev/null || need_packages+=(valgrind)
if ((${#need_packages[@]})); then
    echo "installing ${need_packages[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${need_packages[@]}" >/dev/null
fi

if [[ -z ${BENCH_BUILD:-} ]]; then
    BENCH_BUILD="$repo/build-bench-download"
    cmake -S "$repo" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVT_BUILD_TESTS=OFF \
        -DQVT_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build "$BENCH_BUILD" --target bench_download -j2 >/dev/null
fi
BENCH_DOWNLOAD=$BENCH_BUILD/bench/download/bench_download

work=$(mktemp -d "$SHM_TMP/qvt-bench-record.XXXXXX")
chmod 755 "$work" # nginx workers run unprivileged
nginx_pid=""
cleanup() {
    if [[ -n $nginx_pid ]] && kill -0 "$nginx_pid" 2>/dev/null; then
        kill "$nginx_pid"
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

make_book "$work/www/book" "$PAGES" $((PAGE_KB * 1024))
start_nginx "$work" "$work/www" "$PORT" book/bookinfo.txt

python3 - "$BENCH_DOWNLOAD" "http://127.0.0.1:$PORT/book/T00001_00.QVT" "$work" "$RUNS" \
    "$VALGRIND_RUNS" "$CONNECTIONS" "$PAGES" <<'EOF'
import filecmp, os, re, resource, shutil, statistics, subprocess, sys, time
bench, url, work, runs, valgrind_runs, connections, pages = sys.argv[1:8]
runs, valgrind_runs, pages = int(runs), int(valgrind_runs), int(pages)
served = os.path.join(work, "www", "book")
variants = {"recording": [], "not recording": ["--no-record"]}

def fetch(prefix, options):
    dest = os.path.join(work, "dest")
    shutil.rmtree(dest, ignore_errors=True)
    os.mkdir(dest)
    command = prefix + [bench] + options + [url, dest, "book", connections]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"bench_download {' '.join(options)} failed:\n{done.stderr}")
    book = os.path.join(dest, "book")
    names = [f"T{page:05d}_00.QVT" for page in range(1, pages + 1)]
    _, differ, missing = filecmp.cmpfiles(served, book, names, shallow=False)
    if differ or missing:
        sys.exit(f"fetched pages differ from the served ones: {(differ + missing)[:5]}")
    if options == [] and not os.path.isfile(os.path.join(book, ".qvtpages")):
        sys.exit("recording left no manifest")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, done.stderr

def spread(values):
    return f"{min(values):.3f}-{max(values):.3f}"

# Instructions: every thread's, counted by valgrind.
instructions = {name: [] for name in variants}
for run in range(valgrind_runs):
    order = list(variants) if run % 2 == 0 else list(reversed(variants))
    for name in order:
        *_, log = fetch(["valgrind", "--tool=cachegrind", "--cache-sim=no",
                         "--cachegrind-out-file=/dev/null"], variants[name])
        found = re.search(r"I\s+refs:\s+([\d,]+)", log)
        if not found:
            sys.exit(f"no instruction count from valgrind:\n{log}")
        instructions[name].append(int(found.group(1).replace(",", "")))

figures = {name: [] for name in variants}
for name in variants:  # one run each, not counted
    fetch([], variants[name])
for run in range(runs):
    order = list(variants) if run % 2 == 0 else list(reversed(variants))
    for name in order:
        figures[name].append(fetch([], variants[name])[:2])

print(f"{pages} pages of {os.path.getsize(os.path.join(served, 'T00001_00.QVT')) // 1024} KB, "
      f"{connections} connections; {valgrind_runs} counted runs, {runs} native runs, median")
print(f"  {'':14} {'instructions':>14} {'(runs)':>25} {'CPU s':>7} {'(runs)':>13} "
      f"{'wall s':>7} {'(runs)':>13}")
for name in variants:
    counts = instructions[name]
    walls = [f[0] for f in figures[name]]
    cpus = [f[1] for f in figures[name]]
    print(f"  {name:14} {statistics.median(counts):14,.0f} {min(counts):>12,}-{max(counts):<12,} "
          f"{statistics.median(cpus):7.3f} {spread(cpus):>13} "
          f"{statistics.median(walls):7.3f} {spread(walls):>13}")
on, off = figures["recording"], figures["not recording"]
counted = statistics.median(instructions["recording"]) / statistics.median(
    instructions["not recording"])
cpu_ratios = sorted(a[1] / b[1] for a, b in zip(on, off))
wall_ratios = sorted(a[0] / b[0] for a, b in zip(on, off))
print(f"recording / not recording: instructions {counted:.4f} (+{(counted - 1) * 100:.1f} %, "
      f"target at most +3 %)")
print(f"  run by run: CPU {statistics.median(cpu_ratios):.3f} ({spread(cpu_ratios)}), "
      f"wall {statistics.median(wall_ratios):.3f} ({spread(wall_ratios)})")
EOF
