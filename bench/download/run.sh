#!/usr/bin/env bash
# Serves generated books from nginx on 127.0.0.1 and fetches each with the whole `qvtdl get`
# command, as a user runs it, beside curl --parallel --parallel-immediate, wget2 (aria2c on
# request), the floor (floor_client.c: the least an HTTP/1.1 client can do with the same
# integrity, built here with cc) and on request libcurl alone doing the floor's job
# (curl_floor_client.c: "curlfloor" waits in curl_multi_poll, "curlepoll" drives curl from an
# epoll set of its own as an event loop does) at the same connection count, alternating the clients run by
# run. Every fetched file is checked byte for byte. Cases: 64 KB and 8 KB pages into a folder on
# disk and on tmpfs, and 8 KB pages with 20 ms added to each response (against its floor,
# pages / connections × 20 ms, and against as many rounds of the response time measured on the
# server), 8 KB pages over https (nginx with a certificate of an authority made for the run,
# which every client is told to trust), against curl's wall time, and 16 KB pages to tmpfs from
# each of nginx, Apache httpd (event MPM with Debian's keep-alive settings) and lighttpd, each
# started here on a loopback port with a configuration of the run's own.
# Prints per client the median wall seconds (with the fastest and slowest run), pages/s, MB/s
# and CPU seconds (user + system), and qvtdl's ratios to the faster peer's wall time, to curl's
# and to the floor's (also taken run by run, with their spread), and those the targets name
# once more at the end. Last, how long the window's event loop went without turning while the
# engine fetched the fastest book (bench_download --window).
#
#   bench/download/run.sh                     # 5 runs per client and case
#   RUNS=9 CONNECTIONS=40 bench/download/run.sh
#   CLIENTS="qvtdl curl wget2 aria2c" CASES="disk-64k tmpfs-8k" bench/download/run.sh
#   CLIENTS="qvtdl curl" CASES=https-8k bench/download/run.sh   # https only
#   CLIENTS="qvtdl curl floor" CASES="nginx-16k apache-16k lighttpd-16k" bench/download/run.sh
#   CLIENTS="qvtdl floor curlfloor curlepoll" CASES="tmpfs-8k" bench/download/run.sh  # libcurl's share
#   RUNS=7 CLIENTS="qvtdl curl floor" CASES="nginx-16k apache-16k lighttpd-16k disk-8k disk-64k \
#       tmpfs-8k tmpfs-64k latency-8k" bench/download/run.sh     # every target, a few minutes
#   BENCH_BUILD=/path/to/build bench/download/run.sh   # use its qvtdl and bench_download
#   BEFORE_BUILD=/path/to/older/build bench/download/run.sh  # that qvtdl too, as client "before"
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=SCRIPTDIR/book_server.sh
source "$here/book_server.sh"
RUNS=${RUNS:-5}
CONNECTIONS=${CONNECTIONS:-40}
PAGES=${PAGES:-2000}
PORT=${PORT:-18391}
TLS_PORT=$((PORT + 1))
APACHE_PORT=$((PORT + 2))
LIGHTTPD_PORT=$((PORT + 3))
LATENCY_MS=20
DISK_TMP=${DISK_TMP:-/tmp}
SHM_TMP=${SHM_TMP:-/dev/shm}
default_clients="qvtdl curl wget2 floor"
[[ -n ${BEFORE_BUILD:-} ]] && default_clients+=" before"
read -r -a clients <<<"${CLIENTS:-$default_clients}" # qvtdl first; any subset of the others
read -r -a cases <<<"${CASES:-disk-64k disk-8k tmpfs-64k tmpfs-8k latency-8k https-8k nginx-16k apache-16k lighttpd-16k}"

need_packages=()
command -v nginx >/dev/null || need_packages+=(nginx)
command -v wget2 >/dev/null || need_packages+=(wget2)
command -v aria2c >/dev/null || need_packages+=(aria2)
command -v openssl >/dev/null || need_packages+=(openssl)
[[ -e /usr/lib/nginx/modules/ngx_http_echo_module.so ]] || need_packages+=(libnginx-mod-http-echo)
[[ -x /usr/sbin/apache2 ]] || need_packages+=(apache2)
[[ -x /usr/sbin/lighttpd ]] || need_packages+=(lighttpd)
command -v cc >/dev/null || need_packages+=(gcc)
if ((${#need_packages[@]})); then
    echo "installing ${need_packages[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${need_packages[@]}" >/dev/null
fi

if [[ -z ${BENCH_BUILD:-} ]]; then
    BENCH_BUILD="$repo/build-bench-download"
    cmake -S "$repo" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVT_BUILD_TESTS=OFF \
        -DQVT_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build "$BENCH_BUILD" --target qvtdl bench_download -j2 >/dev/null
fi
QVTDL=${QVTDL:-$BENCH_BUILD/cli/qvtdl}
BENCH_DOWNLOAD=${BENCH_DOWNLOAD:-$BENCH_BUILD/bench/download/bench_download}

work=$(mktemp -d "$SHM_TMP/qvt-bench-download.XXXXXX")
disk=$(mktemp -d "$DISK_TMP/qvt-bench-download.XXXXXX")
chmod 755 "$work" # nginx workers run unprivileged
nginx_pid=""
lighttpd_pid=""
cleanup() {
    local pid
    for pid in $nginx_pid $lighttpd_pid; do
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid"
            wait "$pid" 2>/dev/null || true
        fi
    done
    # Apache puts itself in the background; its own pid file names it.
    if [[ -s $work/apache/httpd.pid ]]; then
        pid=$(cat "$work/apache/httpd.pid")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -rf "$work" "$disk"
}
trap cleanup EXIT

cc -O2 -pthread -o "$work/floor_client" "$here/floor_client.c"
if [[ " ${clients[*]} " == *" curlfloor "* || " ${clients[*]} " == *" curlepoll "* ]]; then
    cc -O2 -pthread -o "$work/curl_floor_client" "$here/curl_floor_client.c" -lcurl
fi

docroot="$work/www"
make_book "$docroot/fast/b64k" "$PAGES" 65536
make_book "$docroot/fast/b8k" "$PAGES" 8192
make_book "$docroot/fast/b16k" "$PAGES" 16384
ln -s fast "$docroot/slow"

# An authority of the run's own and the server's certificate for 127.0.0.1, signed by it.
tls="$work/tls"
mkdir -p "$tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=bench CA" \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$tls/ext.cnf"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
    -days 2 -extfile "$tls/ext.cnf" -out "$tls/server.pem" 2>/dev/null
chmod 644 "$tls"/*

# nginx: /slow/ answers each request after LATENCY_MS; the same books over https on TLS_PORT.
start_nginx "$work" "$docroot" "$PORT" fast/b8k/bookinfo.txt \
    "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;" \
    "        location /slow/ {
            echo_sleep $(awk "BEGIN { print $LATENCY_MS / 1000 }");
            echo_exec @file;
        }
        location @file { }" \
    "    server {
        listen 127.0.0.1:$TLS_PORT ssl;
        ssl_certificate $tls/server.pem;
        ssl_certificate_key $tls/server.key;
        root $docroot;
    }"
curl -sf -o /dev/null "http://127.0.0.1:$PORT/slow/b8k/bookinfo.txt" ||
    { echo "nginx did not come up; see $work/nginx/error.log" >&2; cat "$work/nginx/error.log" >&2; exit 1; }

# The same books from Apache httpd and lighttpd, each as Debian ships it as far as serving files
# and keeping connections alive go, but with a configuration and files of the run's own.
server_user=()
((EUID == 0)) && server_user=(www-data)
mkdir -p "$work/apache"
{
    echo "ServerRoot $work/apache"
    echo "ServerName 127.0.0.1"
    echo "Listen 127.0.0.1:$APACHE_PORT"
    echo "PidFile $work/apache/httpd.pid"
    echo "DefaultRuntimeDir $work/apache"
    echo "Mutex file:$work/apache default"
    echo "LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so"
    echo "LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so"
    [[ -n ${server_user[*]} ]] && printf 'User %s\nGroup %s\n' "${server_user[0]}" "${server_user[0]}"
    echo "ErrorLog $work/apache/error.log"
    echo "KeepAlive On"
    echo "MaxKeepAliveRequests 100"
    echo "KeepAliveTimeout 5"
    echo "DocumentRoot $docroot"
    echo "<Directory $docroot>"
    echo "    Require all granted"
    echo "</Directory>"
} >"$work/apache/httpd.conf"
/usr/sbin/apache2 -f "$work/apache/httpd.conf" -k start ||
    { echo "Apache did not start; see $work/apache/error.log" >&2; cat "$work/apache/error.log" >&2; exit 1; }

mkdir -p "$work/lighttpd"
{
    echo "server.document-root = \"$docroot\""
    echo "server.bind = \"127.0.0.1\""
    echo "server.port = $LIGHTTPD_PORT"
    [[ -n ${server_user[*]} ]] &&
        printf 'server.username = "%s"\nserver.groupname = "%s"\n' "${server_user[0]}" "${server_user[0]}"
    echo "server.max-keep-alive-requests = 1000"
    echo "server.max-keep-alive-idle = 5"
} >"$work/lighttpd/lighttpd.conf"
# Its errors go to standard error: the log file would be opened as the unprivileged user.
/usr/sbin/lighttpd -D -f "$work/lighttpd/lighttpd.conf" 2>"$work/lighttpd/error.log" &
lighttpd_pid=$!
for port in $APACHE_PORT $LIGHTTPD_PORT; do
    for _ in $(seq 50); do
        curl -sf -o /dev/null "http://127.0.0.1:$port/fast/b16k/bookinfo.txt" && break
        sleep 0.1
    done
    curl -sf -o /dev/null "http://127.0.0.1:$port/fast/b16k/bookinfo.txt" ||
        { echo "the server on port $port did not come up; see $work/apache, $work/lighttpd" >&2; exit 1; }
done

# qvtdl runs as a user without settings: the defaults, no proxy, no credential store.
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

# One fetch of the book at $2 by client $1 into $3/book; over https each trusts the run's CA.
fetch() { # client, book url, out
    local client=$1 url=$2 out=$3 ca=()
    case $client in
    qvtdl | before)
        local program=$QVTDL
        [[ $client == before ]] && program=$BEFORE_BUILD/cli/qvtdl
        [[ $url == https:* ]] && ca=(--ca-file "$tls/ca.pem")
        "$program" get --title book --first-page "$url/T00001_00.QVT" --dest "$out" \
            --connections "$CONNECTIONS" "${ca[@]}"
        ;;
    curl)
        [[ $url == https:* ]] && ca=(--cacert "$tls/ca.pem")
        curl --parallel --parallel-immediate --parallel-max "$CONNECTIONS" --silent --show-error \
            --fail --create-dirs "${ca[@]}" --config "$work/curl.cfg"
        ;;
    wget2)
        [[ $url == https:* ]] && ca=(--ca-certificate="$tls/ca.pem")
        wget2 --quiet --max-threads="$CONNECTIONS" --no-robots --input-file="$work/urls.txt" \
            --directory-prefix="$out/book" "${ca[@]}"
        ;;
    floor)
        local authority=${url#http://}
        authority=${authority%%/*}
        mkdir -p "$out/book"
        "$work/floor_client" "${authority%:*}" "${authority#*:}" "$CONNECTIONS" 2 "$out/book" \
            <"$work/paths.txt"
        ;;
    curlfloor | curlepoll)
        local driver=poll
        [[ $client == curlepoll ]] && driver=epoll
        mkdir -p "$out/book"
        "$work/curl_floor_client" "$driver" "$CONNECTIONS" 2 "$out/book" <"$work/urls.txt"
        ;;
    aria2c)
        [[ $url == https:* ]] && ca=(--ca-certificate="$tls/ca.pem")
        aria2c --quiet --max-concurrent-downloads="$CONNECTIONS" --max-connection-per-server=1 \
            --split=1 --file-allocation=none --auto-file-renaming=false --allow-overwrite=true \
            --summary-interval=0 --input-file="$work/urls.txt" --dir="$out/book" "${ca[@]}"
        ;;
    esac
}

# The wall times of two clients compared run by run (each run times every client once, one
# after the other, so a pair shares the machine's mood): the median ratio and its spread.
pair_ratio() { # walls of a, walls of b, in run order
    paste <(tr ' ' '\n' <<<"$1" | grep .) <(tr ' ' '\n' <<<"$2" | grep .) |
        awk '{ print $1 / $2 }' | sort -g |
        awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                                  printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}
summary=() # the targets' ratios of every case, printed again at the end

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f-%.3f", v[1], v[NR] }'; }

bench_case() { # case name
    local name=$1 scratch path label port=$PORT
    case $name in
    disk-*) scratch=$disk label="to disk ($DISK_TMP)" ;;
    *) scratch=$work label="to tmpfs ($SHM_TMP)" ;;
    esac
    case $name in
    *-64k) path=fast/b64k label="64 KB pages $label" ;;
    *-16k) path=fast/b16k label="16 KB pages $label" ;;
    latency-8k) path=slow/b8k label="8 KB pages $label, $LATENCY_MS ms per response" ;;
    *) path=fast/b8k label="8 KB pages $label" ;;
    esac
    case $name in
    nginx-*) label="$label from nginx" ;;
    apache-*) port=$APACHE_PORT label="$label from Apache httpd" ;;
    lighttpd-*) port=$LIGHTTPD_PORT label="$label from lighttpd" ;;
    esac
    local url="http://127.0.0.1:$port/$path"
    if [[ $name == https-* ]]; then
        url="https://127.0.0.1:$TLS_PORT/$path"
        label="$label over https"
    fi
    local source="$docroot/fast/${path##*/}"
    local bytes
    bytes=$(du -sb "$source" | cut -f1)
    { echo "$url/bookinfo.txt"; for ((i = 1; i <= PAGES; i++)); do printf '%s/T%05d_00.QVT\n' "$url" "$i"; done; } >"$work/urls.txt"
    { echo "/$path/bookinfo.txt"; for ((i = 1; i <= PAGES; i++)); do printf '/%s/T%05d_00.QVT\n' "$path" "$i"; done; } >"$work/paths.txt"
    # The floors speak plain http only.
    local run_clients=()
    for client in "${clients[@]}"; do
        [[ $client == @(floor|curlfloor|curlepoll) && $url == https:* ]] || run_clients+=("$client")
    done

    local -A walls=() cpus=()
    for ((run = 1; run <= RUNS; run++)); do
        # Alternate the order so no client always runs first or last.
        local shift=$((run % ${#run_clients[@]}))
        local order=("${run_clients[@]:shift}" "${run_clients[@]:0:shift}")
        for client in "${order[@]}"; do
            local out="$scratch/out-$client"
            rm -rf "$out" && mkdir -p "$out"
            if [[ $client == curl ]]; then
                { echo "url = \"$url/bookinfo.txt\""; echo "output = \"$out/book/bookinfo.txt\""
                  for ((i = 1; i <= PAGES; i++)); do
                      printf -v page 'T%05d_00.QVT' "$i"
                      echo "url = \"$url/$page\""; echo "output = \"$out/book/$page\""
                  done; } >"$work/curl.cfg"
            fi
            sync -f "$out" 2>/dev/null || true
            local timing
            timing=$( { TIMEFORMAT='%R %U %S'; time fetch "$client" "$url" "$out" >/dev/null 2>"$work/$client.err"; } 2>&1 ) ||
                { echo "$client failed:"; cat "$work/$client.err"; exit 1; }
            if ! diff -rq -x .qvtbook -x .qvtpages "$source" "$out/book" >"$work/diff.txt"; then
                echo "$client: fetched files differ from the served ones:" >&2
                head "$work/diff.txt" >&2
                exit 1
            fi
            read -r wall user sys <<<"$timing"
            walls[$client]+="$wall "
            cpus[$client]+="$(awk "BEGIN { print $user + $sys }") "
            rm -rf "$out"
        done
    done

    echo
    echo "== $label: $((PAGES + 1)) files, $((bytes / 1000000)) MB, $CONNECTIONS connections, median of $RUNS runs"
    printf '%-8s %9s %13s %9s %9s %9s\n' client "wall s" "(runs)" pages/s MB/s "CPU s"
    local -A mwall=() mcpu=()
    for client in "${run_clients[@]}"; do
        mwall[$client]=$(median <<<"${walls[$client]}")
        mcpu[$client]=$(median <<<"${cpus[$client]}")
        awk -v c="$client" -v w="${mwall[$client]}" -v s="$(spread <<<"${walls[$client]}")" -v u="${mcpu[$client]}" -v p=$((PAGES + 1)) -v b="$bytes" \
            'BEGIN { printf "%-8s %9.3f %13s %9.0f %9.1f %9.3f\n", c, w, s, p / w, b / w / 1e6, u }'
    done
    local first=${run_clients[0]} best=""
    for peer in "${run_clients[@]:1}"; do
        awk -v a="$first" -v p="$peer" -v w="${mwall[$first]}" -v pw="${mwall[$peer]}" -v u="${mcpu[$first]}" -v pu="${mcpu[$peer]}" \
            'BEGIN { printf "%s / %-7s wall %.2f   CPU %.2f\n", a, p, w / pw, u / pu }'
        [[ $peer == @(aria2c|before|floor|curlfloor|curlepoll) ]] && continue # the targets name curl and wget2
        if [[ -z $best ]] || awk -v a="${mwall[$peer]}" -v b="${mwall[$best]}" 'BEGIN { exit !(a < b) }'; then
            best=$peer
        fi
    done
    if [[ -n $best ]]; then
        awk -v a="$first" -v p="$best" -v w="${mwall[$first]}" -v pw="${mwall[$best]}" \
            'BEGIN { r = w / pw; printf "%s / faster peer (%s): wall %.2f (target at most 0.80)\n", a, p, r }'
    fi
    if [[ $name == https-* && -n ${mwall[curl]:-} ]]; then
        awk -v a="$first" -v w="${mwall[$first]}" -v cw="${mwall[curl]}" \
            'BEGIN { printf "%s / curl over https: wall %.2f (target at most 1.10)\n", a, w / cw }'
    fi
    if [[ -n ${mcpu[curl]:-} ]]; then
        awk -v a="$first" -v u="${mcpu[$first]}" -v cu="${mcpu[curl]}" \
            'BEGIN { printf "%s / curl: CPU %.2f (target at most 1.00)\n", a, u / cu }'
    fi
    local line
    if [[ $name == @(nginx|apache|lighttpd)-* && -n ${mwall[curl]:-} ]]; then
        line=$(awk -v a="$first" -v w="${mwall[$first]}" -v cw="${mwall[curl]}" -v r="$(pair_ratio "${walls[$first]}" "${walls[curl]}")" \
            'BEGIN { printf "%s / curl: wall %.2f, run by run %s (target at most 1.05)", a, w / cw, r }')
        echo "$line"
        summary+=("$(printf '%-12s %s' "$name" "$line")")
    fi
    if [[ $name == @(disk|tmpfs|latency)-* && -n ${mwall[floor]:-} ]]; then
        local target=1.25
        [[ $name == latency-* ]] && target=1.05
        line=$(awk -v a="$first" -v w="${mwall[$first]}" -v fw="${mwall[floor]}" -v t=$target -v r="$(pair_ratio "${walls[$first]}" "${walls[floor]}")" \
            'BEGIN { printf "%s / floor: wall %.2f, run by run %s (target at most %.2f)", a, w / fw, r, t }')
        echo "$line"
        summary+=("$(printf '%-12s %s' "$name" "$line")")
        # What libcurl alone costs above the floor: the share of the gap no engine over it closes.
        for peer in curlfloor curlepoll; do
            [[ -n ${mwall[$peer]:-} ]] || continue
            line=$(awk -v a="$peer" -v w="${mwall[$peer]}" -v fw="${mwall[floor]}" -v u="${mcpu[$peer]}" -v fu="${mcpu[floor]}" \
                -v r="$(pair_ratio "${walls[$peer]}" "${walls[floor]}")" \
                'BEGIN { printf "%s / floor: wall %.2f, run by run %s, CPU %.2f", a, w / fw, r, u / fu }')
            echo "$line"
            summary+=("$(printf '%-12s %s' "$name" "$line")")
        done
    fi
    if [[ $path == slow/* ]]; then
        # The server's own time per response, over a kept-alive connection: nginx's sleep is
        # not exactly the one asked for. Every client needs bookinfo.txt and then
        # pages / connections rounds, one response long each.
        local served urls=() outs=()
        for ((i = 0; i < 11; i++)); do urls+=("$url/T00001_00.QVT"); outs+=(-o /dev/null); done
        served=$(curl -s "${outs[@]}" -w '%{time_total}\n' "${urls[@]}" | median)
        for client in "${run_clients[@]}"; do
            awk -v c="$client" -v w="${mwall[$client]}" -v p="$PAGES" -v n="$CONNECTIONS" -v l="$LATENCY_MS" -v s="$served" \
                'BEGIN { f = p / n * l / 1000; r = (int((p + n - 1) / n) + 1) * s;
                         printf "%s / latency floor (%.2f s): %.3f   / rounds of the measured %.1f ms (%.3f s): %.3f\n", c, f, w / f, s * 1000, r, w / r }'
        done
    fi
}

for name in "${cases[@]}"; do
    bench_case "$name"
done
if ((${#summary[@]})); then
    echo
    echo "== the targets, median of $RUNS runs"
    printf '%s\n' "${summary[@]}"
fi

# The window's event loop while the engine fetches the fastest book (8 KB pages to tmpfs): the
# longest time it went without turning, sampled every millisecond.
window_gaps() { # label, bench_download
    local gaps="" gap out="$work/out-window"
    for ((run = 1; run <= RUNS; run++)); do
        rm -rf "$out" && mkdir -p "$out"
        gap=$(QT_QPA_PLATFORM=offscreen "$2" --window "http://127.0.0.1:$PORT/fast/b8k/T00001_00.QVT" \
            "$out" book "$CONNECTIONS" 2>/dev/null | awk '/longest gap/ { print $3 }')
        diff -rq -x .qvtbook -x .qvtpages "$docroot/fast/b8k" "$out/book" >/dev/null ||
            { echo "$1: fetched files differ from the served ones" >&2; exit 1; }
        gaps+="$gap "
    done
    awk -v c="$1" -v g="$gaps" 'BEGIN { n = split(g, v, " "); m = 0; for (i = 1; i <= n; i++) if (v[i] > m) m = v[i];
        printf "%-8s longest gap without processing: %sms per run, at most %.1f ms (target below 50 ms)\n", c, g, m }'
}
if [[ -x $BENCH_DOWNLOAD ]]; then
    echo
    echo "== the window's event loop during the 8 KB book to tmpfs, $RUNS runs"
    window_gaps qvtdl "$BENCH_DOWNLOAD"
    if [[ -x ${BEFORE_BUILD:-}/bench/download/bench_download ]]; then
        window_gaps before "$BEFORE_BUILD/bench/download/bench_download"
    fi
fi
