#!/usr/bin/env bash
# Measures the resident set-up that scripts/serve.sh starts (lighttpd, mod_fastcgi, two
# vornik.exe processes) on the large corpus, in its own state folder and port:
#  - the resident memory (VmRSS) of both processes after 1,000 and after N requests (default
#    10,000) of a fixed mix: home page, word and phrase searches, a posted search, listing, links;
#  - the searches of bench/search-queries.txt while the large import (2997 pages) runs in one
#    process, then the same searches once the import is done, with the import's progress lines
#    counted as they arrive.
#
# Usage: bench/resident.sh [--requests N] [--corpus DIR] [--port N] [--keep]
#   --keep   leave the servers running and the state folder in place (both printed)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=resident.sh
requests=10000
corpus=/tmp/vornik-corpus
port=18431
keep=
while [ $# -gt 0 ]; do
    case "$1" in
        --requests) requests="$2"; shift 2 ;;
        --corpus) corpus="$2"; shift 2 ;;
        --port) port="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
done
case "$requests" in
    ''|*[!0-9]*) echo "$name: --requests takes a number" >&2; exit 2 ;;
esac

"$root/scripts/make-corpus.sh" "$corpus"
state="$(mktemp -d /tmp/vornik-resident.XXXXXX)"
cleanup() {
    if [ -n "$keep" ]; then
        echo "$name: kept $state (stop with scripts/serve.sh --stop --state-dir $state)" >&2
        return
    fi
    "$root/scripts/serve.sh" --stop --state-dir "$state" 2>/dev/null || true
    rm -rf "$state"
}
trap cleanup EXIT
url="$("$root/scripts/serve.sh" --detach --port "$port" --state-dir "$state" --import-dir "$corpus")"
lighttpd_pid="$(cat "$state/lighttpd.pid")"

# VmRSS of each resident process, in kB.
rss() {
    local pid line=""
    for pid in $(pgrep -P "$lighttpd_pid" | sort -n); do
        line+=" pid $pid $(awk '/^VmRSS/ {print $2}' "/proc/$pid/status") kB;"
    done
    echo "${line# }"
}

# Seconds one request takes, as curl measures it.
timed_get() {
    curl -s -o /dev/null -w '%{time_total}\n' "$url?$1"
}

stats() {
    sort -n | awk '{ v[NR] = $1 } END {
        printf "median %.1f ms, p95 %.1f ms, slowest %.1f ms (%d searches)\n",
            v[int((NR + 1) / 2)] * 1000, v[int(NR * 0.95 + 0.5)] * 1000, v[NR] * 1000, NR }'
}

curl -s -o /dev/null "$url?mode=dbreset"
curl -s -o /dev/null "$url?mode=import&size=small"

mix=(""
    "mode=search&find=select&start=0&end=9"
    "mode=search&find=%22create+table%22&start=0&end=9"
    "mode=search&find=table&start=10&end=20"
    "mode=showpages"
    "mode=linksto=1"
    "mode=linksfrom=2"
    "mode=addpage")
echo "== resident memory over $requests requests through lighttpd (two processes)"
echo "start: $(rss)"
for i in $(seq 1 "$requests"); do
    if [ $((i % 9)) -eq 0 ]; then
        curl -s -o /dev/null --data "T1=query+$i&search=Search" "$url?mode=search"
    else
        curl -s -o /dev/null "$url?${mix[i % ${#mix[@]}]}"
    fi
    if [ "$i" -eq 1000 ] || [ "$i" -eq "$requests" ]; then
        echo "after $i requests: $(rss)"
    fi
done

queries=()
while IFS=$'\t' read -r kind query; do
    case "$kind" in word|phrase) queries+=("$query") ;; esac
done <"$here/search-queries.txt"

echo "== searches while the large import runs in one process"
curl -s -N "$url?mode=import&size=large" >"$state/import.out" &
import_pid=$!
sleep 2
lines_before="$(grep -c 'Adding page' "$state/import.out" || true)"
for query in "${queries[@]}"; do timed_get "$query"; done | stats
lines_after="$(grep -c 'Adding page' "$state/import.out" || true)"
echo "import progress lines seen while searching: $lines_before, then $lines_after"
wait "$import_pid"
echo "import: $(grep -o 'Added [0-9]* Pages in [0-9.]* seconds' "$state/import.out")"

echo "== the same searches with nothing else running"
for query in "${queries[@]}"; do timed_get "$query"; done | stats
