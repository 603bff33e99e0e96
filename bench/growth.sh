#!/usr/bin/env bash
# How searches grow with the index: the large corpus imported 1x, 3x and 10x (copies of the tree
# under other top folders), each on a fresh private database with the server's default
# settings, then the queries of bench/search-queries.txt and the growth queries below over HTTP
# on loopback, through one lighttpd: the resident program (FastCGI), the plain CGI program and
# Xapian's omega over an omindex index of the same pages, in the same run (bench/search.sh
# --http-only for each size). Prints each size's table, then one table of the medians per size
# with the 10x/1x ratio of the resident program, and the import and omindex times.
# Installs what it needs through bench/search.sh.
#
# Usage: bench/growth.sh [--sizes "1 3 10"] [--rounds N] [--port N] [--corpus DIR] [--build DIR]
#   --build DIR    where the program is built (default build-bench); it is built once, and
#                  every size runs a copy of what was built then
#   --sizes LIST   the numbers of copies, smallest first (default "1 3 10")
#   --rounds N     rounds per query and set-up (default 9)
#   --port N       lighttpd's port on 127.0.0.1 (default 18490)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
name=growth.sh
sizes="1 3 10"
rounds=9
port=18490
build="$here/../build-bench"
pass=()
while [ $# -gt 0 ]; do
    case "$1" in
        --sizes) sizes="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --port) port="$2"; shift 2 ;;
        --corpus) pass+=("$1" "$2"); shift 2 ;;
        --build) build="$2"; shift 2 ;;
        -h|--help) sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$here/../scripts/install-deps.sh" build serve bench
cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNIK_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target vornik search_bench >/dev/null
mkdir -p "$work/bin/bench"
cp "$build/vornik.exe" "$work/bin/"
cp "$build/bench/search_bench" "$work/bin/bench/"
queries="$work/queries.txt"
cat "$here/search-queries.txt" - >"$queries" <<'QUERIES'
# Growth: wildcards leading, inner and alone, a phrase of common words, a late results page,
# the home page and the page listing
word	mode=search&find=%25base
word	mode=search&find=%25e%25
word	mode=search&find=c%25t%25n
word	mode=search&find=%25
phrase	mode=search&find=%22of%20the%22
word	mode=search&find=function&start=200&end=210
page	mode=
page	mode=showpages
QUERIES

for size in $sizes; do
    echo "$name: $size copies" >&2
    "$here/search.sh" --http-only --no-statements --copies "$size" --rounds "$rounds" \
        --port "$port" --queries "$queries" --build "$work/bin" --no-build "${pass[@]}" >"$work/out.$size" 2>"$work/err.$size" ||
        { cat "$work/err.$size" >&2; exit 1; }
    echo "== $size copies"
    grep -E "imported in|omindex:" "$work/err.$size" | sed "s/^search.sh: /  /"
    cat "$work/out.$size"
    echo
done

# The medians of each size side by side: the table rows are "kind query resident (n) cgi (n)
# omega (n)".
echo "== medians in ms by size (resident / omega), rounds $rounds; ratio: resident 10x/1x"
first=${sizes%% *}
last=${sizes##* }
awk -v sizes="$sizes" -v first="$first" -v last="$last" '
    FNR == 1 { size = FILENAME; sub(/.*out\./, "", size); table = 0; r = 0 }
    /^kind/ { table = 1; getline; next }
    table && NF == 0 { table = 0 }
    table && NF >= 7 {
        r++
        # A request without a search text (home page, listing) has no query column.
        query = NF == 8 ? $2 : "-"
        if (!(r in label)) label[r] = sprintf("%-7s %-34.34s", $1, query)
        if (r > n) n = r
        resident[r, size] = $(NF - 5); omega[r, size] = $(NF - 1)
    }
    END {
        count = split(sizes, s, " ")
        printf "%-7s %-34s", "kind", "query"
        for (i = 1; i <= count; i++) printf " %19s", s[i] "x res/omega"
        printf " %7s\n", last "/" first
        for (k = 1; k <= n; k++) {
            printf "%s", label[k]
            for (i = 1; i <= count; i++) printf " %9s/%-9s", resident[k, s[i]], omega[k, s[i]]
            ratio = resident[k, first] > 0 ? resident[k, last] / resident[k, first] : 0
            printf " %7.1f\n", ratio
        }
    }' $(for size in $sizes; do echo "$work/out.$size"; done)
