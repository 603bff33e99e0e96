#!/usr/bin/env bash
# Measures searches under load while the large import runs, as a busy site would see them:
# lighttpd runs the program resident as scripts/serve.sh configures it (mod_fastcgi, bin-path,
# two processes) on the large corpus; 16 clients search the word and phrase queries of
# bench/search-queries.txt over keep-alive connections for 60 s, and the large import (2997
# pages) starts at 15 s. Printed per phase (before, during and after the import): requests,
# whole results pages, non-200 answers, median, 99th percentile and slowest search, and the
# searches over 2 s, and how many of those ended within 1 s of the import's end. With
# --restart-db the database is stopped 3 s into the import and started again 3 s later.
#
# Usage: bench/load.sh [--exe FILE] [--build-dir DIR] [--corpus DIR] [--port N]
#                      [--clients N] [--seconds S] [--import-at S] [--restart-db] [--keep]
#   --exe FILE      the program to serve (default: BUILD/vornik.exe), e.g. another commit's build
#   --keep          leave the state folder (database, logs, answer log) in place
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=load.sh
build="$root/build"
exe=
corpus=/tmp/vornik-corpus
port=18432
clients=16
seconds=60
import_at=15
restart_db=
keep=
while [ $# -gt 0 ]; do
    case "$1" in
        --exe) exe="$2"; shift 2 ;;
        --build-dir) build="$2"; shift 2 ;;
        --corpus) corpus="$2"; shift 2 ;;
        --port) port="$2"; shift 2 ;;
        --clients) clients="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        --import-at) import_at="$2"; shift 2 ;;
        --restart-db) restart_db=1; shift ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
done
for number in "$port" "$clients" "$seconds" "$import_at"; do
    case "$number" in ''|*[!0-9]*) echo "$name: not a number: $number" >&2; exit 2 ;; esac
done
[ "$seconds" -le 3600 ] || { echo "$name: at most 3600 seconds" >&2; exit 2; }

"$root/scripts/install-deps.sh" build serve
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target vornik http_load >&2
exe="${exe:-$build/vornik.exe}"
load="$build/tests/http_load"
"$root/scripts/make-corpus.sh" "$corpus"
corpus="$(cd "$corpus" && pwd)"

state="$(mktemp -d /tmp/vornik-load.XXXXXX)"
lighttpd_pid=
cleanup() {
    if [ -n "$lighttpd_pid" ]; then
        kill "$lighttpd_pid" 2>/dev/null || true
        wait "$lighttpd_pid" 2>/dev/null || true
    fi
    "$root/scripts/db.sh" stop "$state/db" >/dev/null 2>&1 || true
    if [ -n "$keep" ]; then
        echo "$name: kept $state" >&2
    else
        rm -rf "$state"
    fi
}
trap cleanup EXIT

"$root/scripts/db.sh" start "$state/db" >&2
mkdir -p "$state/www"
cp "$exe" "$state/www/vornik.exe"
"$root/scripts/lighttpd-conf.sh" --port "$port" --www "$state/www" --state "$state" \
    --config "$state/db/vornik.conf" --import-dir "$corpus" >"$state/lighttpd.conf"
lighttpd -D -f "$state/lighttpd.conf" &
lighttpd_pid=$!
url="http://127.0.0.1:$port/vornik.exe"
for _ in $(seq 1 100); do
    curl -s -o /dev/null "$url" && break
    sleep 0.1
done

echo "$name: index: reset and the large import, untimed" >&2
curl -s -o /dev/null "$url?mode=dbreset"
curl -s "$url?mode=import&size=large" | grep -o 'Added [0-9]* Pages in [0-9.]* seconds' >&2

while IFS=$'\t' read -r kind query; do
    case "$kind" in word|phrase) echo "$query" ;; esac
done <"$here/search-queries.txt" >"$state/queries.txt"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
start_ms="$(now_ms)"
"$load" --port "$port" --queries "$state/queries.txt" --clients "$clients" --seconds "$seconds" \
    --marker "You searched for: " >"$state/answers.txt" &
load_pid=$!
sleep "$import_at"
import_start=$(($(now_ms) - start_ms))
curl -s -N "$url?mode=import&size=large" >"$state/import.out" &
import_pid=$!
if [ -n "$restart_db" ]; then
    sleep 3
    down=$(($(now_ms) - start_ms))
    "$root/scripts/db.sh" stop "$state/db" >&2
    sleep 3
    "$root/scripts/db.sh" start "$state/db" >&2
    up=$(($(now_ms) - start_ms))
fi
# The import ends by itself; the bound (15 minutes) keeps the run from hanging on a stuck one.
for _ in $(seq 1 18000); do
    kill -0 "$import_pid" 2>/dev/null || break
    sleep 0.05
done
kill "$import_pid" 2>/dev/null || true
wait "$import_pid" || true
import_end=$(($(now_ms) - start_ms))
wait "$load_pid"

echo "== $clients keep-alive clients, ${seconds} s; $(basename "$exe") $exe"
echo "import from $((import_start / 1000)).$((import_start % 1000 / 100)) s to" \
    "$((import_end / 1000)).$((import_end % 1000 / 100)) s:" \
    "$(grep -o 'Added [0-9]* Pages in [0-9.]* seconds' "$state/import.out" || echo 'no count line')"
[ -n "$restart_db" ] && echo "database down from $((down / 1000)) s, up again at $((up / 1000)) s"
phase() {  # label from_ms to_ms
    local counts figures
    counts="$(awk -v from="$2" -v to="$3" -v end="$import_end" '
        $1 >= from && $1 < to {
            n++
            if ($3 == 200 && $4 == 1) whole++
            if ($3 != 200) non200++
            if ($2 > 2000) slow++
            if ($2 > 2000 && $1 + $2 >= end - 1000 && $1 + $2 <= end + 1000) waited++
        }
        END { printf "%6d requests, %6d whole pages, %4d non-200, %4d over 2 s", n, whole, non200, slow
              print " " waited + 0 }' \
        "$state/answers.txt")"
    figures="$(awk -v from="$2" -v to="$3" '$1 >= from && $1 < to { print $2 }' "$state/answers.txt" |
        sort -n | awk '{ d[NR] = $1 } END {
            if (NR == 0) { print "no requests"; exit }
            p = int(NR * 0.99 + 0.5); if (p < 1) p = 1
            printf "median %.1f ms, p99 %.1f ms, slowest %.1f ms", d[int((NR + 1) / 2)], d[p], d[NR] }')"
    printf '%-7s %s, %s, %s of them ended within 1 s of the import\n' "$1" \
        "${counts% *}" "$figures" "${counts##* }"
}
phase before 0 "$import_start"
phase during "$import_start" "$import_end"
phase after "$import_end" $((seconds * 1000 + 1))
