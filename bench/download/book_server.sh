# shellcheck shell=bash
# Sourced by the download benchmarks (run.sh, run_limits.sh, record.sh): generated books, and nginx serving
# them on 127.0.0.1 with a configuration of the run's own. Not a program of its own.

# A book of random pages: bookinfo.txt (over 10 lines, so it is read as is) and the text pages
# T00001_00.QVT on.
make_book() { # folder, pages, page size in bytes
    local folder=$1 pages=$2 size=$3
    mkdir -p "$folder"
    head -c $((pages * size)) /dev/urandom |
        split -b "$size" -a 5 --numeric-suffixes=1 --additional-suffix=_00.QVT - "$folder/T"
    {
        echo "book_name=bench"
        echo "fore_cover_number=0"
        echo "preface_number=0"
        echo "back_cover_number=0"
        echo "content_number=0"
        echo "text_number=$pages"
        for i in 1 2 3 4 5 6; do echo "remark_$i=-"; done
    } >"$folder/bookinfo.txt"
}

# Makes the run's work folder on tmpfs (755: nginx's unprivileged workers read under it) and
# sets up, at exit, stopping the nginx that start_nginx started there and removing the folder.
make_nginx_work() { # name of the run
    work=$(mktemp -d "$SHM_TMP/qvt-bench-$1.XXXXXX")
    chmod 755 "$work"
    nginx_pid=""
    trap remove_nginx_work EXIT
}
remove_nginx_work() {
    if [[ -n $nginx_pid ]] && kill -0 "$nginx_pid" 2>/dev/null; then
        kill "$nginx_pid"
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}

# Starts nginx in the background, serving docroot on 127.0.0.1:port with its files under
# work/nginx (which the unprivileged workers must be able to read: work is made 755), sets
# nginx_pid for the caller's clean-up, and returns once it answers for `probe` (a path under
# docroot). Optional text goes into the configuration: `preamble` before the events block
# (load_module lines), `locations` into the server block, `servers` after it.
start_nginx() { # work, docroot, port, probe, [preamble], [locations], [servers]
    local work=$1 docroot=$2 port=$3 probe=$4 preamble=${5:-} locations=${6:-} servers=${7:-}
    mkdir -p "$work/nginx/tmp"
    cat >"$work/nginx/nginx.conf" <<CONF
$preamble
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
        listen 127.0.0.1:$port;
        root $docroot;
$locations
    }
$servers
}
CONF
    nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
    # shellcheck disable=SC2034 # the caller stops it
    nginx_pid=$!
    local _
    for _ in $(seq 50); do
        curl -sf -o /dev/null "http://127.0.0.1:$port/$probe" && return 0
        sleep 0.1
    done
    echo "nginx did not come up; see $work/nginx/error.log" >&2
    cat "$work/nginx/error.log" >&2
    return 1
}
