#!/usr/bin/env bash
# Measures the replicated set-up of scripts/cluster.sh (a primary and two read-only replicas on
# this machine) with the large corpus:
#  1. replication lag while the large import (2997 pages) runs through the writer node, sampled
#     every 0.2 s: how many transactions each replica is behind the primary (GTID sequence
#     numbers) and its Seconds_Behind_Master; then how long the replicas take to catch up once
#     the import has ended;
#  2. read throughput: the searches of bench/search-queries.txt as CGI runs from 8 concurrent
#     clients, each running the whole list once per round; all clients on one replica, or half
#     of them on each of the two, the two set-ups taking turns round by round; searches per
#     second, median over the rounds.
# All servers and clients share this machine's cores: a second replica adds database capacity
# only where the database, not the CPU the clients and the program need, is what runs short.
#
# Usage: bench/cluster.sh [--rounds N] [--corpus DIR] [--build DIR] [--keep]
#   --rounds N   throughput rounds per set-up (default 3)
#   --build DIR  the build whose vornik.exe is measured (default build-bench, built here)
#   --keep       leave the servers running in their temp folder (printed)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=cluster.sh
rounds=3
corpus=/tmp/vornik-corpus
build="$root/build-bench"
keep=
clients=8
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds="$2"; shift 2 ;;
        --corpus) corpus="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
done
case "$rounds" in
    ''|*[!0-9]*|0) echo "$name: --rounds takes a number from 1 up" >&2; exit 2 ;;
esac

"$root/scripts/install-deps.sh" build serve
"$root/scripts/make-corpus.sh" "$corpus"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target vornik >/dev/null
exe="$build/vornik.exe"

work="$(mktemp -d /tmp/vornik-cluster-bench.XXXXXX)"
cleanup() {
    if [ -n "$keep" ]; then
        echo "$name: servers kept running in $work/cluster (stop: scripts/cluster.sh stop" \
            "$work/cluster)" >&2
    else
        "$root/scripts/cluster.sh" stop "$work/cluster" >/dev/null 2>&1 || true
        rm -rf "$work"
    fi
}
trap cleanup EXIT
cluster="$work/cluster"
"$root/scripts/cluster.sh" start "$cluster" --replicas 2

# A change is an administrator's request: one from the machine itself.
export REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1 REMOTE_ADDR=127.0.0.1
export VORNIK_IMPORT_DIR="$corpus/"

sql() {
    local node=$1
    shift
    mariadb --socket="$cluster/$node/mysqld.sock" --user=root -N "$@"
}

# The sequence number of a GTID position of the one replication domain ("0-1-1234" -> 1234).
sequence() {
    local position
    position="$(sql "$1" -e "select $2")"
    echo "${position##*-}"
}

# Seconds_Behind_Master, or "-" while the replica reports none.
behind_seconds() {
    local seconds
    seconds="$(mariadb --socket="$cluster/$1/mysqld.sock" --user=root -e 'show slave status\G' |
        sed -n 's/^ *Seconds_Behind_Master: //p')"
    echo "${seconds:--}"
}

VORNIK_CONFIG="$cluster/writer.conf" QUERY_STRING=mode=dbreset "$exe" >/dev/null

# 1. Lag during the large import.
echo "$name: importing the large corpus through the writer node" >&2
samples="$work/lag.txt"
import_start=$(date +%s%N)
VORNIK_CONFIG="$cluster/writer.conf" QUERY_STRING="mode=import&size=large" "$exe" \
    >"$work/import.out" 2>"$work/import.err" &
import_pid=$!
while kill -0 "$import_pid" 2>/dev/null; do
    primary=$(sequence primary @@gtid_binlog_pos)
    line="$primary"
    for replica in replica1 replica2; do
        applied=$(sequence "$replica" @@gtid_slave_pos)
        line+=" $((primary - applied)) $(behind_seconds "$replica")"
    done
    echo "$line" >>"$samples"
    sleep 0.2
done
wait "$import_pid"
import_end=$(date +%s%N)
position="$(sql primary -e 'select @@gtid_binlog_pos')"
catch_up=""
for replica in replica1 replica2; do
    sql "$replica" -e "select master_gtid_wait('$position', 300)" >/dev/null
    catch_up+=" $replica $((($(date +%s%N) - import_end) / 1000000)) ms;"
done
pages=$(sql primary vornik -e "select count(*) from pages")
if [ "$pages" -ne 2997 ]; then
    echo "$name: the import stored $pages pages instead of 2997; see $work/import.out" >&2
    exit 1
fi
for replica in replica1 replica2; do
    replica_pages=$(sql "$replica" vornik -e "select count(*) from pages")
    if [ "$replica_pages" -ne 2997 ]; then
        echo "$name: $replica holds $replica_pages pages after catching up" >&2
        exit 1
    fi
done
transactions=$(sequence primary @@gtid_binlog_pos)

lag_stats() {
    # Column $1 of the samples: median and largest.
    awk -v c="$1" '{ print $c }' "$samples" | sort -n | awk '{ v[NR] = $1 } END {
        printf "median %s, largest %s", v[int((NR + 1) / 2)], v[NR] }'
}
echo "== replication lag during the large import ($pages pages, $transactions transactions on"
echo "   the primary, $((($import_end - import_start) / 1000000)) ms, $(wc -l <"$samples") samples)"
echo "replica1: transactions behind $(lag_stats 2); Seconds_Behind_Master $(lag_stats 3)"
echo "replica2: transactions behind $(lag_stats 4); Seconds_Behind_Master $(lag_stats 5)"
echo "caught up after the import ended:$catch_up"
echo

# 2. Read throughput from 8 concurrent clients.
grep -v '^#' "$here/search-queries.txt" | cut -f2 >"$work/queries.txt"
queries=$(wc -l <"$work/queries.txt")

client() {
    local config=$1 query
    while IFS= read -r query; do
        VORNIK_CONFIG="$config" QUERY_STRING="$query" "$exe" >/dev/null 2>>"$work/client.err"
    done <"$work/queries.txt"
}

# Searches per second of one round; the clients take the reader configs in turn.
round() {
    local start end i readers=("$@")
    start=$(date +%s%N)
    for i in $(seq 0 $((clients - 1))); do
        client "$cluster/${readers[$((i % ${#readers[@]}))]}" &
    done
    wait
    end=$(date +%s%N)
    awk -v n=$((clients * queries)) -v ns=$((end - start)) 'BEGIN { printf "%.1f\n", n / (ns / 1e9) }'
}

echo "== read throughput: $clients concurrent clients, $queries searches each per round (CGI runs),"
echo "   $rounds rounds, the two set-ups taking turns; searches per second (median, every round)"
one=()
two=()
for _ in $(seq 1 "$rounds"); do
    one+=("$(round reader1.conf)")
    two+=("$(round reader1.conf reader2.conf)")
done
median() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
printf '%-14s %8s searches/s   (%s)\n' "one replica" "$(median "${one[@]}")" "${one[*]}"
printf '%-14s %8s searches/s   (%s)\n' "two replicas" "$(median "${two[@]}")" "${two[*]}"
if [ -s "$work/client.err" ]; then
    echo "$name: the clients' requests wrote errors:" >&2
    sort "$work/client.err" | uniq -c | head >&2
    exit 1
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
