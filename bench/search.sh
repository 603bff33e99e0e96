#!/usr/bin/env bash
# Times search requests over the large corpus as whole CGI requests. Starts its own private
# database, builds the corpus when it is missing, imports the 2997 pages once through the
# program, then runs the queries of bench/search-queries.txt a fixed number of rounds each and
# prints per query the median, 95th percentile and slowest time, the selects one request runs,
# and the CPU time of the program and of the server; word and phrase queries are summed up
# separately. First it times the fixed costs of a request: starting a process, starting the
# program without a database, and the home page (one connection, one count statement).
#
# Usage: bench/search.sh [--rounds N] [--corpus DIR] [--build DIR] [--keep]
#   --keep   leave the database running in its temp folder (printed) for a later look
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=search.sh
rounds=20
corpus=/tmp/vornik-corpus
build="$root/build-bench"
keep=
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds="$2"; shift 2 ;;
        --corpus) corpus="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
done

"$root/scripts/make-corpus.sh" "$corpus"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNIK_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target vornik search_bench >/dev/null
exe="$build/vornik.exe"
driver="$build/bench/search_bench"

work="$(mktemp -d)"
cleanup() {
    if [ -n "$keep" ]; then
        echo "$name: database kept running in $work/db (stop: scripts/db.sh stop $work/db)" >&2
    else
        "$root/scripts/db.sh" stop "$work/db" >/dev/null 2>&1 || true
        rm -rf "$work"
    fi
}
trap cleanup EXIT
"$root/scripts/db.sh" start "$work/db" 2>/dev/null
export VORNIK_CONFIG="$work/db/vornik.conf" VORNIK_IMPORT_DIR="$corpus/"
export REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1

echo "$name: importing the large corpus" >&2
QUERY_STRING="mode=import&size=large" "$exe" >/dev/null 2>"$work/import.err"
pages=$(mariadb --socket="$work/db/mysqld.sock" --user=root -N vornik -e "select count(*) from pages")
words=$(mariadb --socket="$work/db/mysqld.sock" --user=root -N vornik -e "select count(*) from words")
echo "$name: $pages pages, $words word rows" >&2
server=$(cat "$work/db/mysqld.pid")

# Fixed costs: the same driver runs a trivial program, then ours without a database (start-up,
# settings, request parsing and page output; the count's connect fails at once), then the home
# page (one connection and "select id from pages").
printf 'start\tmode=\n' >"$work/home.txt"
echo "== fixed costs: a trivial process, the program without a database, the home page"
"$driver" /bin/true "$work/home.txt" "$rounds" | sed -n '1,2p' | sed 's/^start  /process/'
VORNIK_DB_HOST=/nonexistent/mysqld.sock "$driver" "$exe" "$work/home.txt" "$rounds" 2>/dev/null |
    sed -n '2p' | sed 's/^start  /no db  /'
"$driver" "$exe" "$work/home.txt" "$rounds" "$server" | sed -n '2p' | sed 's/^start  /home   /'
echo
echo "== search queries over $pages pages"
"$driver" "$exe" "$here/search-queries.txt" "$rounds" "$server"
