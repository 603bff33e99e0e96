#!/usr/bin/env bash
# Phrases answered from the word places against the same phrases over the pages' text, on the same
# database in the same run: the large corpus imported N times (the copies under other top folders)
# on a fresh private database with the server's default settings, the phrases below timed by
# statement_bench (statements only, one connection, medians), then again once the places have lost
# their mark, so that each phrase goes the way it goes without them. The pages of both runs must
# be the same (their checksums are compared); prints the import time, both tables and the ratios.
#
# Usage: bench/phrases.sh [--sizes "1 10"] [--rounds N] [--corpus DIR] [--build DIR]
#   --build DIR   where the program is built (default build-bench, with the benchmarks)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=phrases.sh
sizes="1 10"
rounds=5
corpus=/tmp/vornik-corpus
build="$root/build-bench"
while [ $# -gt 0 ]; do
    case "$1" in
        --sizes) sizes="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --corpus) corpus="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        -h|--help) sed -n '2,10p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
done

"$root/scripts/install-deps.sh" build serve
"$root/scripts/make-corpus.sh" "$corpus"
corpus="$(cd "$corpus" && pwd)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNIK_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target vornik statement_bench >/dev/null

work="$(mktemp -d)"
cleanup() {
    "$root/scripts/db.sh" stop "$work/db" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/queries.txt" <<'QUERIES'
phrase	mode=search&find=%22of%20the%22
phrase	mode=search&find=%22foreign%20key%22
phrase	mode=search&find=%22foreign%20key%20constraint%22
phrase	mode=search&find=%22full%20text%20search%22
phrase	mode=search&find=%22create%20unique%20index%22
phrase	mode=search&find=%22the%22
phrase	mode=search&find=%22e%22
phrase	mode=search&find=%22a%20b%22
phrase	mode=search&find=%22x%20y%22
QUERIES

sql() {
    mariadb --socket="$work/db/mysqld.sock" --user=root -N vornik "$@"
}

for size in $sizes; do
    "$root/scripts/db.sh" stop "$work/db" >/dev/null 2>&1 || true
    rm -rf "$work/db" "$work/corpus"
    "$root/scripts/db.sh" start "$work/db" --default-settings >/dev/null 2>&1
    pages="$corpus"
    if [ "$size" -gt 1 ]; then
        # Symbolic links: the copies cost no disk, and each is a page of its own.
        mkdir -p "$work/corpus"
        for entry in "$corpus"/*; do ln -s "$entry" "$work/corpus/"; done
        rm "$work/corpus/table_large.txt"
        cp "$corpus/table_large.txt" "$work/corpus/table_large.txt"
        for ((copy = 2; copy <= size; copy++)); do
            mkdir -p "$work/corpus/copy$copy"
            for entry in "$corpus"/*/; do ln -s "${entry%/}" "$work/corpus/copy$copy/"; done
            sed "s|^|copy$copy/|" "$corpus/table_large.txt" >>"$work/corpus/table_large.txt"
        done
        pages="$work/corpus"
    fi
    export VORNIK_CONFIG="$work/db/vornik.conf" VORNIK_IMPORT_DIR="$pages/" VORNIK_PHRASE_POSITIONS=yes
    # The program makes the tables, so they have the layout its settings give.
    REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1 REMOTE_ADDR=127.0.0.1 QUERY_STRING="mode=dbreset" \
        "$build/vornik.exe" >/dev/null
    start=$(date +%s%N)
    REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1 REMOTE_ADDR=127.0.0.1 \
        QUERY_STRING="mode=import&size=large" "$build/vornik.exe" >/dev/null 2>"$work/import.err"
    importMs=$((($(date +%s%N) - start) / 1000000))
    echo "== $size copies: $(sql -e "select count(*) from pages") pages, $(sql -e "select count(*) from positions") rows of places, imported in $importMs ms"
    "$build/bench/statement_bench" "$work/queries.txt" "$rounds" >"$work/places.$size"
    sql -e "delete from positions where page=0"
    "$build/bench/statement_bench" "$work/queries.txt" "$rounds" >"$work/text.$size"
    echo "-- from the places"
    cat "$work/places.$size"
    echo "-- over the text (places not marked complete)"
    cat "$work/text.$size"
    # The same results and pages: every column but the time.
    if ! diff <(awk 'NF == 5 && $1 == "phrase" { print $2, $4, $5 }' "$work/places.$size") \
        <(awk 'NF == 5 && $1 == "phrase" { print $2, $4, $5 }' "$work/text.$size"); then
        echo "$name: the pages differ between the two ways at $size copies" >&2
        exit 1
    fi
    echo "-- text ms / places ms"
    paste <(awk 'NF == 5 && $1 == "phrase" { print $2, $3 }' "$work/places.$size") \
        <(awk 'NF == 5 && $1 == "phrase" { print $3 }' "$work/text.$size") |
        awk '{ printf "%-34s %9.2f %9.2f %7.1f\n", $1, $2, $3, ($2 > 0 ? $3 / $2 : 0) }'
    echo
done
