#!/usr/bin/env bash
# What recording the pages (the manifest's line, the fingerprint of the bytes, the validators)
# costs a download: the engine (bench_download) fetches the same book from nginx on 127.0.0.1
# with and without recording (--no-record), the two alternating run by run so each pair shares
# the machine's mood. Prints for each the median CPU seconds (perf's task-clock, else user +
# system) and wall seconds of native runs, with the run-by-run ratios and their spread: the
# median CPU ratio is the figure the goal of at most +3 % is judged on, what a user pays. Then
# valgrind's instructions: of the whole process (they move by a percent or two from run to run
# with the turns the event loops take), and of the recording's own work (its functions, and
# what the validators add to the answer's check), the same every run whatever the machine's
# load, which shows any change to the recording at once. Instructions leave out the kernel's
# work (about half of a download's CPU time, and none of it the recording's), so they overstate
# the recording's share of the CPU time.
#
#   bench/download/record.sh                  # 2000 pages of 8 KB, 40 connections
#   RUNS=41 VALGRIND_RUNS=5 bench/download/record.sh
#   VALGRIND_RUNS=0 bench/download/record.sh  # native runs only
#   PAGE_KB=64 bench/download/record.sh
#   BENCH_BUILD=/path/to/build bench/download/record.sh   # use its bench_download
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=SCRIPTDIR/book_server.sh
source "$here/book_server.sh"
RUNS=${RUNS:-41}
VALGRIND_RUNS=${VALGRIND_RUNS:-3}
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

make_nginx_work record

make_book "$work/www/book" "$PAGES" $((PAGE_KB * 1024))
start_nginx "$work" "$work/www" "$PORT" book/bookinfo.txt

python3 - "$BENCH_DOWNLOAD" "http://127.0.0.1:$PORT/book/T00001_00.QVT" "$work" "$RUNS" \
    "$VALGRIND_RUNS" "$CONNECTIONS" "$PAGES" <<'EOF'
import filecmp, os, re, resource, shutil, statistics, subprocess, sys, time
bench, url, work, runs, valgrind_runs, connections, pages = sys.argv[1:8]
runs, valgrind_runs, pages = int(runs), int(valgrind_runs), int(pages)
served = os.path.join(work, "www", "book")
variants = {"recording": [], "not recording": ["--no-record"]}

# CPU time from perf's task-clock where perf runs: the process's own, to the nanosecond, where
# the user and system times the kernel keeps come in ticks of a few milliseconds.
perf = ["perf", "stat", "-x,", "-e", "task-clock", "--"]
if subprocess.run(perf + ["true"], capture_output=True).returncode != 0:
    perf = []

def fetch(prefix, options):
    dest = os.path.join(work, "dest")
    shutil.rmtree(dest, ignore_errors=True)
    os.mkdir(dest)
    timed = perf if not prefix else []
    command = timed + prefix + [bench] + options + [url, dest, "book", connections]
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
    if timed:
        clock = [line for line in done.stderr.splitlines() if "task-clock" in line]
        cpu = float(clock[-1].split(",")[0]) / 1000
    return wall, cpu, done.stderr

def spread(values):
    return f"{min(values):.3f}-{max(values):.3f}"

# Instructions: every thread's, counted by valgrind (the user-space part of the work: what the
# kernel does for the program is not counted). The totals move by a percent or two from run to
# run with the turns the event loops take; the recording's own functions cost the same every run.
recording_functions = ("TSingleDownloadWorker::record(", "ManifestWriter::open()",
                       "ManifestWriter::flush()", "ManifestWriter::compact()")
checks = {"recording": "refusalOf(THttpCli const&, AnswerValidators&)",
          "not recording": "refusalOf(THttpCli const&, EmptyBody)"}

def inclusive(profile):
    listed = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", profile],
                            capture_output=True, text=True, check=True).stdout
    costs = {}
    for line in listed.splitlines():
        found = re.match(r"\s*([\d,]+) .*?:(\S.*?) \[", line)
        if found:
            costs.setdefault(found.group(2), int(found.group(1).replace(",", "")))
    return costs

def cost_of(costs, names):
    return sum(cost for function, cost in costs.items() if any(n in function for n in names))

instructions = {name: [] for name in variants}
own = []  # the recording's functions, and its part of the answer's check
for run in range(valgrind_runs):
    order = list(variants) if run % 2 == 0 else list(reversed(variants))
    check = {}
    for name in order:
        profile = os.path.join(work, "callgrind.out")
        *_, log = fetch(["valgrind", "--tool=callgrind", f"--callgrind-out-file={profile}"],
                        variants[name])
        found = re.search(r"Collected : (\d+)", log)
        if not found:
            sys.exit(f"no instruction count from valgrind:\n{log}")
        instructions[name].append(int(found.group(1)))
        costs = inclusive(profile)
        check[name] = cost_of(costs, [checks[name]])
        if name == "recording":
            functions = cost_of(costs, recording_functions)
    own.append(functions + check["recording"] - check["not recording"])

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
    counted = (f"{statistics.median(counts):14,.0f} {min(counts):>12,}-{max(counts):<12,}"
               if counts else f"{'-':>14} {'':25}")
    print(f"  {name:14} {counted} "
          f"{statistics.median(cpus):7.4f} {spread(cpus):>13} "
          f"{statistics.median(walls):7.3f} {spread(walls):>13}")
on, off = figures["recording"], figures["not recording"]
cpu_ratios = sorted(a[1] / b[1] for a, b in zip(on, off))
wall_ratios = sorted(a[0] / b[0] for a, b in zip(on, off))
quartiles = statistics.quantiles(cpu_ratios, n=4)
print(f"recording / not recording, run by run: CPU {statistics.median(cpu_ratios):.3f} "
      f"(quartiles {quartiles[0]:.3f}-{quartiles[2]:.3f}; target at most 1.030), "
      f"wall {statistics.median(wall_ratios):.3f} ({spread(wall_ratios)})")
if valgrind_runs > 0:  # VALGRIND_RUNS=0: native runs only
    base = statistics.median(instructions["not recording"])
    counted = statistics.median(instructions["recording"]) / base
    recorded = statistics.median(own)
    print(f"  instructions {counted:.4f}; the recording's own: {recorded:,.0f}, "
          f"{recorded / pages:,.0f} per page, +{recorded / base * 100:.2f} % of not recording")
EOF
