#!/usr/bin/env bash
# Serves a generated book from nginx on 127.0.0.1 and fetches it with the download engine
# (bench_download) beside curl --parallel, wget2 and aria2c at the same connection count,
# alternating the clients run by run. Checks every fetched file byte for byte and prints per
# client the median wall seconds, pages/s, MB/s and CPU seconds, and the engine's ratios.
#
#   bench/download/run.sh            # 5 runs per client and case
#   RUNS=9 CONNECTIONS=40 bench/download/run.sh
#   BENCH_BIN=/path/to/bench_download bench/download/run.sh   # skip the release build
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
RUNS=${RUNS:-5}
CONNECTIONS=${CONNECTIONS:-40}
PAGES=${PAGES:-2000}
PORT=${PORT:-18391}
LATENCY_MS=20

need_packages=()
command -v nginx >/dev/null || need_packages+=(nginx)
command -v wget2 >/dev/null || need_packages+=(wget2)
command -v aria2c >/dev/null || need_packages+=(aria2)
[[ -e /usr/lib/nginx/modules/ngx_http_echo_module.so ]] || need_packages+=(libnginx-mod-http-echo)
if ((${#need_packages[@]})); then
    echo "installing ${need_packages[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${need_packages[@]}" >/dev/null
fi

if [[ -z ${BENCH_BIN:-} ]]; then
    build="$repo/build-bench-download"
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target bench_download -j2 >/dev/null
    BENCH_BIN="$build/bench/download/bench_download"
fi

# On tmpfs where there is one: on a disk, creating thousands of fresh inodes right after the
# previous run deleted as many dominates every client's time.
scratch=${BENCH_TMP:-/dev/shm}
[[ -d $scratch && -w $scratch ]] || scratch=/tmp
work=$(mktemp -d "$scratch/qvt-bench-download.XXXXXX")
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

# Books: bookinfo.txt (over 10 lines, so it is read as is) and the text pages T00001...
make_book() { # folder, page size in bytes
    local folder=$1 size=$2
    mkdir -p "$folder"
    head -c $((PAGES * size)) /dev/urandom |
        split -b "$size" -a 5 --numeric-suffixes=1 --additional-suffix=_00.QVT - "$folder/T"
    {
        echo "book_name=bench"
        echo "fore_cover_number=0"
        echo "preface_number=0"
        echo "back_cover_number=0"
        echo "content_number=0"
        echo "text_number=$PAGES"
        for i in 1 2 3 4 5 6; do echo "remark_$i=-"; done
    } >"$folder/bookinfo.txt"
}
docroot="$work/www"
make_book "$docroot/fast/b64k" 65536
make_book "$docroot/fast/b8k" 8192
ln -s fast "$docroot/slow"

mkdir -p "$work/nginx/tmp"
cat >"$work/nginx/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 60s;
    keepalive_requests 1000000;
    default_type application/octet-stream;
    client_body_temp_path $work/nginx/tmp;
    proxy_temp_path $work/nginx/tmp;
    fastcgi_temp_path $work/nginx/tmp;
    uwsgi_temp_path $work/nginx/tmp;
    scgi_temp_path $work/nginx/tmp;
    server {
        listen 127.0.0.1:$PORT;
        root $docroot;
        location /slow/ {
            echo_sleep $(awk "BEGIN { print $LATENCY_MS / 1000 }");
            echo_exec @file;
        }
        location @file { }
    }
}
CONF
nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do
    curl -sf -o /dev/null "http://127.0.0.1:$PORT/fast/b8k/bookinfo.txt" && break
    sleep 0.1
done
curl -sf -o /dev/null "http://127.0.0.1:$PORT/slow/b8k/bookinfo.txt" ||
    { echo "nginx did not come up; see $work/nginx/error.log" >&2; cat "$work/nginx/error.log" >&2; exit 1; }

# One fetch of book $2 by client $1 into a fresh folder; its files must equal the served ones.
fetch() { # client, book url, out
    local client=$1 url=$2 out=$3 list=$work/urls.txt
    case $client in
    engine)
        "$BENCH_BIN" "$url/T00001_00.QVT" "$out" book "$CONNECTIONS" >/dev/null
        ;;
    curl)
        { echo "url = \"$url/bookinfo.txt\""; echo "output = \"$out/book/bookinfo.txt\"";
          for ((i = 1; i <= PAGES; i++)); do
              printf -v name 'T%05d_00.QVT' "$i"
              echo "url = \"$url/$name\""; echo "output = \"$out/book/$name\""
          done; } >"$work/curl.cfg"
        curl --parallel --parallel-immediate --parallel-max "$CONNECTIONS" --silent --show-error --fail \
            --create-dirs --config "$work/curl.cfg"
        ;;
    wget2)
        wget2 --quiet --max-threads="$CONNECTIONS" --no-robots --input-file="$list" \
            --directory-prefix="$out/book"
        ;;
    aria2c)
        aria2c --quiet --max-concurrent-downloads="$CONNECTIONS" --max-connection-per-server=1 \
            --split=1 --file-allocation=none --auto-file-renaming=false --allow-overwrite=true \
            --summary-interval=0 --input-file="$list" --dir="$out/book"
        ;;
    esac
}

read -r -a clients <<<"${CLIENTS:-engine curl wget2 aria2c}" # the engine first; any subset of the peers

bench_case() { # label, book path under the document root
    local label=$1 path=$2 url="http://127.0.0.1:$PORT/$2"
    local source="$docroot/fast/${path##*/}"
    local bytes
    bytes=$(du -sb "$source" | cut -f1)
    { echo "$url/bookinfo.txt"; for ((i = 1; i <= PAGES; i++)); do printf '%s/T%05d_00.QVT\n' "$url" "$i"; done; } >"$work/urls.txt"

    local -A walls=() cpus=()
    for ((run = 1; run <= RUNS; run++)); do
        # Alternate the order so no client always runs first or last.
        local shift=$((run % ${#clients[@]}))
        local order=("${clients[@]:shift}" "${clients[@]:0:shift}")
        for client in "${order[@]}"; do
            local out="$work/out-$client"
            rm -rf "$out" && mkdir -p "$out"
            local timing
            timing=$( { TIMEFORMAT='%R %U %S'; time fetch "$client" "$url" "$out" >/dev/null 2>"$work/$client.err"; } 2>&1 ) ||
                { echo "$client failed:"; cat "$work/$client.err"; exit 1; }
            if ! diff -rq "$source" "$out/book" >"$work/diff.txt"; then
                echo "$client: fetched files differ from the served ones:" >&2
                head "$work/diff.txt" >&2
                exit 1
            fi
            read -r wall user sys <<<"$timing"
            walls[$client]+="$wall "
            cpus[$client]+="$(awk "BEGIN { print $user + $sys }") "
        done
    done
    rm -rf "$work"/out-*

    median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
    echo
    echo "== $label: $((PAGES + 1)) files, $((bytes / 1000000)) MB, $CONNECTIONS connections, median of $RUNS runs"
    printf '%-8s %9s %9s %9s %9s\n' client "wall s" pages/s MB/s "CPU s"
    local -A mwall=() mcpu=()
    for client in "${clients[@]}"; do
        mwall[$client]=$(median <<<"${walls[$client]}")
        mcpu[$client]=$(median <<<"${cpus[$client]}")
        awk -v c="$client" -v w="${mwall[$client]}" -v u="${mcpu[$client]}" -v p=$((PAGES + 1)) -v b="$bytes" \
            'BEGIN { printf "%-8s %9.3f %9.0f %9.1f %9.3f\n", c, w, p / w, b / w / 1e6, u }'
    done
    for peer in "${clients[@]:1}"; do
        awk -v p="$peer" -v w="${mwall[engine]}" -v pw="${mwall[$peer]}" -v u="${mcpu[engine]}" -v pu="${mcpu[$peer]}" \
            'BEGIN { printf "engine / %-7s wall %.2f   CPU %.2f\n", p, w / pw, u / pu }'
    done
    if [[ $path == slow/* ]]; then
        awk -v w="${mwall[engine]}" -v p="$PAGES" -v c="$CONNECTIONS" -v l="$LATENCY_MS" \
            'BEGIN { f = p / c * l / 1000; printf "engine / latency floor (%.2f s): %.2f\n", f, w / f }'
    fi
}

bench_case "64 KB pages" fast/b64k
bench_case "8 KB pages" fast/b8k
bench_case "8 KB pages, ${LATENCY_MS} ms per response" slow/b8k
