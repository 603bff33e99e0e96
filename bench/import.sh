#!/usr/bin/env bash
# Times the large bulk import (2997 pages) as one whole CGI request. Each run gets a fresh
# private database; the program runs under /usr/bin/time. Prints per run and the median: wall
# time, pages/s, MB/s of page files, word rows/s, the program's own CPU time beside the
# database server's, and the program's peak memory.
#
# Usage: bench/import.sh [--runs N] [--corpus DIR] [--build DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=import.sh
runs=3
corpus=/tmp/vornik-corpus
build="$root/build"
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --corpus) corpus="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        -h|--help) sed -n '2,7p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
done
case "$runs" in
    ''|*[!0-9]*|0) echo "$name: --runs takes a positive number" >&2; exit 2 ;;
esac

if [ ! -x /usr/bin/time ]; then
    echo "$name: installing the time package for /usr/bin/time" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends time >/dev/null
fi
"$root/scripts/make-corpus.sh" "$corpus"
corpus="$(cd "$corpus" && pwd)"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target vornik >/dev/null
exe="$build/vornik.exe"

work="$(mktemp -d)"
cleanup() {
    "$root/scripts/db.sh" stop "$work/db" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

bytes=$(cd "$corpus" && tr '\n' '\0' <table_large.txt | xargs -0 stat -c %s | awk '{ s += $1 } END { print s }')

# CPU seconds (user + system) a process has used so far.
cpu_seconds() {
    awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"
}

printf '%-4s %8s %8s %8s %11s %9s %9s %9s %8s\n' run seconds pages/s MB/s "word rows/s" "our CPU" "our share" "db CPU" "peak MB"
results="$work/results.txt"
: >"$results"
for run in $(seq 1 "$runs"); do
    "$root/scripts/db.sh" stop "$work/db" >/dev/null 2>&1 || true
    rm -rf "$work/db"
    "$root/scripts/db.sh" start "$work/db" 2>/dev/null
    server=$(cat "$work/db/mysqld.pid")
    serverBefore=$(cpu_seconds "$server")
    VORNIK_CONFIG="$work/db/vornik.conf" VORNIK_IMPORT_DIR="$corpus/" REQUEST_METHOD=GET \
        GATEWAY_INTERFACE=CGI/1.1 QUERY_STRING="mode=import&size=large" \
        /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$exe" >"$work/page.html" 2>"$work/err.txt"
    serverAfter=$(cpu_seconds "$server")
    read -r wall user system peakKb <"$work/time.txt"
    sql() { mariadb --socket="$work/db/mysqld.sock" --user=root -N vornik -e "$1"; }
    pages=$(sql "select count(*) from pages")
    wordRows=$(sql "select count(*) from words where page<>0")
    grep -q 'Added 2997 Pages' "$work/page.html" ||
        { echo "$name: the import page has no timing line for 2997 pages" >&2; exit 1; }
    awk -v run="$run" -v wall="$wall" -v user="$user" -v sys="$system" -v kb="$peakKb" \
        -v pages="$pages" -v rows="$wordRows" -v bytes="$bytes" -v before="$serverBefore" -v after="$serverAfter" '
        BEGIN {
            ours = user + sys
            db = after - before
            printf "%-4s %8.2f %8.0f %8.2f %11.0f %8.2fs %8.0f%% %8.2fs %8.1f\n", run, wall,
                pages / wall, bytes / 1e6 / wall, rows / wall, ours, 100 * ours / wall, db, kb / 1024
        }' | tee -a "$results"
    if [ -s "$work/err.txt" ]; then
        echo "$name: run $run wrote to standard error:" >&2
        sed 's/^/    /' "$work/err.txt" >&2
    fi
done

echo "$name: $pages pages, $wordRows word rows, $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB of page files" >&2
# The run with the median wall time.
sort -n -k2 "$results" | awk -v n="$runs" 'NR == int((n + 1) / 2) { $1 = "median"; print }' |
    awk '{ printf "%-6s %6.2f s, %s pages/s, %s MB/s, %s word rows/s, our CPU %s (%s of wall), db CPU %s, peak %s MB\n", $1, $2, $3, $4, $5, $6, $7, $8, $9 }'
