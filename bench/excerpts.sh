#!/usr/bin/env bash
# Measures excerpts and JSON results on the 2997 corpus pages, in one run over one private
# database (scripts/db.sh, InnoDB tables):
#  1. the large import (Clear Database, then one CGI request) with excerpts off and on, in
#     alternating rounds; the medians, their ratio, and the size of the `pagetexts` table;
#  2. over the index imported with excerpts on, the queries of bench/search-queries.txt sent to
#     resident processes (FastCGI, one request at a time through Debian's cgi-fcgi bridge, as the
#     tests send them): the HTML page with excerpts off, the JSON results with excerpts off and
#     the HTML page with excerpts on, taking turns query by query; each query's median over the
#     rounds, the sums of those medians and their ratios.
# Installs what it needs with scripts/install-deps.sh (build, serve).
#
# Usage: bench/excerpts.sh [--rounds N] [--imports N] [--corpus DIR] [--build DIR]
#   --rounds N    rounds per query (default 15)
#   --imports N   imports of each kind (default 3)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=excerpts.sh
rounds=15
imports=3
corpus=/tmp/vornik-corpus
build="$root/build"
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds="$2"; shift 2 ;;
        --imports) imports="$2"; shift 2 ;;
        --corpus) corpus="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        -h|--help) sed -n '2,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
done
for count in "$rounds" "$imports"; do
    case "$count" in
        ''|*[!0-9]*|0) echo "$name: --rounds and --imports take a positive number" >&2; exit 2 ;;
    esac
done

"$root/scripts/install-deps.sh" build serve
"$root/scripts/make-corpus.sh" "$corpus"
corpus="$(cd "$corpus" && pwd)"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target vornik >/dev/null
exe="$build/vornik.exe"

work="$(mktemp -d /tmp/vornik-excerpts.XXXXXX)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$root/scripts/db.sh" stop "$work/db" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
"$root/scripts/db.sh" start "$work/db" >&2
config="$work/db/vornik.conf"

sql() {
    mariadb --socket="$work/db/mysqld.sock" --user=root -N vornik "$@"
}
median() {
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
now_ms() {
    date +%s%N | awk '{ printf "%.3f", $1 / 1000000 }'
}
# One CGI request to the program; its page on standard output.
cgi() {
    local excerpts="$1" query="$2"
    env -i PATH="$PATH" REQUEST_METHOD=GET QUERY_STRING="$query" REMOTE_ADDR=127.0.0.1 \
        VORNIK_CONFIG="$config" VORNIK_IMPORT_DIR="$corpus/" VORNIK_EXCERPTS="$excerpts" "$exe"
}

echo "== large import, $imports rounds each, excerpts off and on taking turns"
declare -A importMs
for round in $(seq 1 "$imports"); do
    for excerpts in no yes; do
        cgi "$excerpts" "mode=dbreset" >/dev/null
        start=$(now_ms)
        cgi "$excerpts" "mode=import&size=large" >"$work/import.html"
        end=$(now_ms)
        if ! grep -q "Added 2997 Pages" "$work/import.html"; then
            echo "$name: the import with excerpts=$excerpts did not add 2997 pages" >&2
            tail -5 "$work/import.html" >&2
            exit 1
        fi
        ms=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", b - a }')
        importMs[$excerpts]+="$ms "
        echo "round $round excerpts=$excerpts: $ms ms"
    done
done
off=$(echo "${importMs[no]}" | tr ' ' '\n' | grep . | median)
on=$(echo "${importMs[yes]}" | tr ' ' '\n' | grep . | median)
echo "median import: off $off ms, on $on ms, on/off $(awk -v a="$on" -v b="$off" 'BEGIN { printf "%.2f", a / b }')"
sql -e "analyze table pagetexts" >/dev/null
sql -e "select concat('pagetexts: ', count(*), ' rows, ', sum(length(text)), ' bytes of text') from pagetexts"
sql -e "select concat(table_name, ': data ', data_length, ' bytes, indexes ', index_length, ' bytes') from information_schema.tables where table_schema='vornik' and table_name in ('pages','words','pagetexts') order by table_name"

# A resident process on a listening Unix socket on its standard input, as a FastCGI server
# starts it.
start_resident() {
    local socket="$1" excerpts="$2"
    env -i PATH="$PATH" VORNIK_CONFIG="$config" VORNIK_IMPORT_DIR="$corpus/" \
        VORNIK_EXCERPTS="$excerpts" python3 -c '
import os, socket, sys
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(sys.argv[1])
listener.listen(64)
os.dup2(listener.fileno(), 0)
os.execv(sys.argv[2], [sys.argv[2]])' "$socket" "$exe" 2>>"$work/resident.err" &
    pids+=($!)
    for _ in $(seq 1 50); do [ -S "$socket" ] && return; sleep 0.1; done
    echo "$name: the resident process on $socket did not start" >&2
    exit 1
}
# Milliseconds one request to the resident process on socket takes, bridge included.
request_ms() {
    local socket="$1" query="$2" start end
    start=$(now_ms)
    env -i REQUEST_METHOD=GET QUERY_STRING="$query" cgi-fcgi -bind -connect "$socket" \
        >"$work/answer"
    end=$(now_ms)
    if ! grep -q -e '</html>' -e '^{' "$work/answer"; then
        echo "$name: no whole answer for $query" >&2
        head -c 400 "$work/answer" >&2
        exit 1
    fi
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

start_resident "$work/off.sock" no
start_resident "$work/on.sock" yes
mapfile -t queries < <(grep -v '^#' "$here/search-queries.txt" | grep . | cut -f2)
echo "== ${#queries[@]} queries, $rounds rounds each, resident, one request at a time"
# A first answer of each kind warms the caches of both processes and of the server.
for query in "${queries[@]}"; do
    request_ms "$work/off.sock" "$query" >/dev/null
    request_ms "$work/on.sock" "$query" >/dev/null
done
sumHtml=0 sumJson=0 sumOn=0
printf '%-60s %10s %10s %10s\n' query html-ms json-ms excerpts-ms
for query in "${queries[@]}"; do
    html=() json=() onTimes=()
    for _ in $(seq 1 "$rounds"); do
        html+=("$(request_ms "$work/off.sock" "$query")")
        json+=("$(request_ms "$work/off.sock" "$query&format=json")")
        onTimes+=("$(request_ms "$work/on.sock" "$query")")
    done
    h=$(printf '%s\n' "${html[@]}" | median)
    j=$(printf '%s\n' "${json[@]}" | median)
    o=$(printf '%s\n' "${onTimes[@]}" | median)
    printf '%-60s %10s %10s %10s\n' "${query:0:60}" "$h" "$j" "$o"
    sumHtml=$(awk -v a="$sumHtml" -v b="$h" 'BEGIN { print a + b }')
    sumJson=$(awk -v a="$sumJson" -v b="$j" 'BEGIN { print a + b }')
    sumOn=$(awk -v a="$sumOn" -v b="$o" 'BEGIN { print a + b }')
done
echo "sum of medians: html $sumHtml ms, json $sumJson ms, html with excerpts $sumOn ms"
awk -v h="$sumHtml" -v j="$sumJson" -v o="$sumOn" \
    'BEGIN { printf "json/html %.2f, excerpts on/off %.2f\n", j / h, o / h }'
