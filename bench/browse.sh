#!/usr/bin/env bash
# Times the page listing and the two link views over the large corpus, as whole CGI requests.
# Starts its own private database, imports the 2997 pages once through the program, then runs
# each view a fixed number of times and prints the median, 95th percentile and slowest time.
#
# Usage: bench/browse.sh [--rounds N] [--corpus DIR] [--build DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
rounds=20
corpus=/tmp/vornik-corpus
build="$root/build"
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds="$2"; shift 2 ;;
        --corpus) corpus="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        -h|--help) sed -n '2,7p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "browse.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

"$root/scripts/make-corpus.sh" "$corpus"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target vornik >/dev/null
exe="$build/vornik.exe"

work="$(mktemp -d)"
trap '"$root/scripts/db.sh" stop "$work/db" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
"$root/scripts/db.sh" start "$work/db" 2>/dev/null
export VORNIK_CONFIG="$work/db/vornik.conf" VORNIK_IMPORT_DIR="$corpus/"
# An import is an administrator's request: one from the machine itself.
export REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1 REMOTE_ADDR=127.0.0.1

QUERY_STRING="mode=import&size=large" "$exe" >/dev/null
sql() { mariadb --socket="$work/db/mysqld.sock" --user=root -N vornik -e "$1"; }
pages=$(sql "select count(*) from pages")
# The page most linked to, and the page with the most links.
target=$(sql "select id from pages where url='http://docs.python.org/3.11/library/functions.html'")
source=$(sql "select id from pages order by length(referers) desc limit 1")
echo "browse.sh: $pages pages; links-to target id $target, links-from source id $source" >&2

# Prints "median p95 max" in milliseconds for one query string.
measure() {
    local query=$1 times=() start end
    for _ in $(seq 1 "$rounds"); do
        start=$(date +%s%N)
        QUERY_STRING="$query" "$exe" >/dev/null
        end=$(date +%s%N)
        times+=($(( (end - start) / 1000 )))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk -v n="$rounds" '
        { t[NR] = $1 }
        END {
            p95 = int((n * 95 + 99) / 100)
            printf "%8.1f %8.1f %8.1f\n", t[int((n + 1) / 2)] / 1000, t[p95] / 1000, t[n] / 1000
        }'
}

printf '%-26s %8s %8s %8s   (ms per whole CGI request, %s rounds)\n' view median p95 max "$rounds"
printf '%-26s %s\n' "showpages ($pages pages)" "$(measure mode=showpages)"
printf '%-26s %s\n' "linksto=$target" "$(measure "mode=linksto=$target")"
printf '%-26s %s\n' "linksfrom=$source" "$(measure "mode=linksfrom=$source")"
