#!/usr/bin/env bash
# Times a crawl of the corpus mirror through the CGI program beside wget's recursive mirror of
# the same tree. lighttpd on 127.0.0.1 serves the corpus; each run gets a fresh private database
# and import directory, and posts the Add/Update Page form (mode=addpage) for N pages from
# www.postgresql.org/docs/15/index.html. wget --recursive then mirrors from the same server and
# the same start page. wget has no page limit, so a first, untimed wget run notes the sizes of
# the files in the order fetched, and the timed run gets --quota = the bytes of its first N
# files less one: it stops right after its Nth file. Prints per run and the median: pages/s of
# both and their ratio, our CPU time and the database server's.
#
# Usage: bench/crawl.sh [--pages N] [--runs N] [--corpus DIR] [--build DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=crawl.sh
pages=500
runs=3
corpus=/tmp/vornik-corpus
build="$root/build"
while [ $# -gt 0 ]; do
    case "$1" in
        --pages) pages="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --corpus) corpus="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        -h|--help) sed -n '2,10p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
done
for value in "$pages" "$runs"; do
    case "$value" in
        ''|*[!0-9]*|0) echo "$name: --pages and --runs take positive numbers" >&2; exit 2 ;;
    esac
done

missing=()
[ -x /usr/bin/time ] || missing+=(time)
command -v wget >/dev/null || missing+=(wget)
if [ ${#missing[@]} -gt 0 ]; then
    echo "$name: installing ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
"$root/scripts/install-deps.sh" build serve
"$root/scripts/make-corpus.sh" "$corpus"
corpus="$(cd "$corpus" && pwd)"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target vornik >/dev/null
exe="$build/vornik.exe"

work="$(mktemp -d)"
lighttpdPid=
cleanup() {
    [ -n "$lighttpdPid" ] && kill "$lighttpdPid" 2>/dev/null && wait "$lighttpdPid" 2>/dev/null
    "$root/scripts/db.sh" stop "$work/db" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# A free port on loopback: ask the kernel for one through a throw-away listener.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
    echo 18080)
cat >"$work/lighttpd.conf" <<CONF
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$corpus"
server.errorlog = "$work/lighttpd-error.log"
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html", "" => "application/octet-stream")
CONF
lighttpd -D -f "$work/lighttpd.conf" &
lighttpdPid=$!
for _ in $(seq 1 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done
base="http://127.0.0.1:$port/www.postgresql.org/docs/15/index.html"
echo "$name: lighttpd on port $port serving $corpus; crawling $pages pages from $base" >&2
echo "$name: load average before the runs: $(cut -d" " -f1-3 /proc/loadavg)" >&2

# CPU seconds (user + system) a process has used so far.
cpu_seconds() {
    awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"
}
# Runs wget's recursive mirror into a fresh directory; its file lines (-nv) go to the file $1.
mirror() {
    local log=$1
    shift
    rm -rf "$work/wget"
    wget --recursive --level=inf --no-parent --accept html,htm -e robots=off -nv \
        --directory-prefix="$work/wget" "$@" "$base" 2>"$log" || true
}
# Bytes of each file wget fetched, one a line, in order.
fileSizes() {
    sed -n 's/.* \[\([0-9]*\)\(\/[0-9]*\)\{0,1\}\] -> .*/\1/p' "$1"
}

mirror "$work/calibration.txt"
quota=$(fileSizes "$work/calibration.txt" | awk -v n="$pages" 'NR <= n { s += $1 } END { print s - 1 }')
echo "$name: wget mirrors $(fileSizes "$work/calibration.txt" | wc -l) files in all; --quota=$quota for the first $pages" >&2

body="urltopage=$(printf '%s' "$base" | sed 's/:/%3A/g; s|/|%2F|g')&pages=$pages&search=Search"
printf '%-6s %8s %8s %9s %8s %9s %8s %9s %8s %8s\n' run "our s" pages "our p/s" "wget s" "wget pages" \
    "wget p/s" "ours/wget" "our CPU" "db CPU" >&2
results="$work/results.txt"
: >"$results"
for run in $(seq 1 "$runs"); do
    "$root/scripts/db.sh" stop "$work/db" >/dev/null 2>&1 || true
    rm -rf "$work/db" "$work/import" "$work/wget"
    mkdir -p "$work/import" "$work/wget"
    "$root/scripts/db.sh" start "$work/db" 2>/dev/null
    server=$(cat "$work/db/mysqld.pid")
    serverBefore=$(cpu_seconds "$server")
    printf '%s' "$body" | VORNIK_CONFIG="$work/db/vornik.conf" VORNIK_IMPORT_DIR="$work/import/" \
        REQUEST_METHOD=POST QUERY_STRING=mode=addpage GATEWAY_INTERFACE=CGI/1.1 \
        CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} \
        /usr/bin/time -f '%e %U %S' -o "$work/time.txt" "$exe" >"$work/page.html" 2>"$work/err.txt"
    serverAfter=$(cpu_seconds "$server")
    read -r ourWall user system <"$work/time.txt"
    added=$(grep -o 'Added [0-9]* Pages' "$work/page.html" | awk '{ print $2 }')
    [ "$added" = "$pages" ] || { echo "$name: the crawl added ${added:-no} pages, not $pages" >&2; exit 1; }

    start=$(date +%s%N)
    mirror "$work/wget.txt" --quota="$quota"
    end=$(date +%s%N)
    wgetPages=$(fileSizes "$work/wget.txt" | wc -l)
    wgetWall=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')

    awk -v run="$run" -v ow="$ourWall" -v op="$added" -v ww="$wgetWall" -v wp="$wgetPages" \
        -v cpu="$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" \
        -v db="$(awk -v a="$serverAfter" -v b="$serverBefore" 'BEGIN { print a - b }')" '
        BEGIN {
            printf "%-6s %8.2f %8d %9.0f %8.2f %9d %8.0f %9.2f %7.2fs %7.2fs\n", run, ow, op, op / ow,
                ww, wp, wp / ww, (op / ow) / (wp / ww), cpu, db
        }' | tee -a "$results" >&2
    if [ -s "$work/err.txt" ]; then
        echo "$name: run $run wrote to standard error:" >&2
        sed 's/^/    /' "$work/err.txt" >&2
    fi
done

# The run with the median crawl time.
sort -n -k2 "$results" | awk -v n="$runs" 'NR == int((n + 1) / 2) { $1 = "median"; print }' |
    awk '{ printf "%s: ours %s pages in %s s = %s pages/s; wget %s pages in %s s = %s pages/s; ratio ours/wget %s; our CPU %s, db CPU %s\n", $1, $3, $2, $4, $6, $5, $7, $8, $9, $10 }'
