#!/usr/bin/env bash
# Times the large bulk import (2997 pages, one whole CGI request) beside two peers on the same
# pages, in one run: omindex (Xapian's indexer, xapian-omega) on a copy of the 2997 listed pages,
# and the per-page INSERT floor: the rows our import stored, replayed with the mariadb client
# from a file holding per page one INSERT of its page row and one multi-row INSERT of its word
# rows. The private MariaDB runs first with the server's default settings, then with the tuned
# settings of scripts/db.sh; the tables are dropped and made anew before each timed load. Each
# round runs ours, the floor and omindex (omindex with the default settings only: it uses no
# database) one after the other. Prints each round, then per settings the medians and the ratios
# ours/omindex and ours/floor.
# --search-during measures searches instead, with the default settings: after one import, the
# queries of bench/search-queries.txt as whole CGI runs on the idle database, then the same
# queries again and again while a second large import adds its pages on top; medians, the ratio
# and the searches that failed (exit status, standard error, or no page tail).
#
# The program makes the tables before each load (Clear Database), so ours and the floor load into
# the layout its settings give: by default the rank index too.
#
# Usage: bench/import.sh [--runs N] [--corpus DIR] [--build DIR] [--default-only]
#                        [--search-during] [--exe PATH] [--engine innodb|myisam]
#                        [--positions] [--plain-table]
#   --exe PATH     the program to time (default: vornik.exe built in the build directory)
#   --engine E     the engine of the tables made before each load (default innodb)
#   --positions    the table of word places is made too (phrase_positions = yes)
#   --plain-table  the words table without the rank index (rank_index = no)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=import.sh
runs=3
corpus=/tmp/vornik-corpus
build="$root/build"
settingsList=(default tuned)
searchDuring=
positions=
exe=
engine=innodb
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --corpus) corpus="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --default-only) settingsList=(default); shift ;;
        --search-during) searchDuring=1; shift ;;
        --positions) positions=1; shift ;;
        --plain-table) export VORNIK_RANK_INDEX=no; shift ;;
        --exe) exe="$2"; shift 2 ;;
        --engine)
            case "$2" in
                innodb|myisam) engine="$2" ;;
                *) echo "$name: --engine takes innodb or myisam" >&2; exit 2 ;;
            esac
            shift 2 ;;
        -h|--help) sed -n '2,24p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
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
"$root/scripts/install-deps.sh" build serve bench
"$root/scripts/make-corpus.sh" "$corpus"
corpus="$(cd "$corpus" && pwd)"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target vornik >/dev/null
[ -n "$exe" ] || exe="$build/vornik.exe"

work="$(mktemp -d)"
cleanup() {
    "$root/scripts/db.sh" stop "$work/db" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

bytes=$(cd "$corpus" && tr '\n' '\0' <table_large.txt | xargs -0 stat -c %s | awk '{ s += $1 } END { print s }')
# omindex indexes a directory tree: the listed pages alone, under the same relative paths.
mkdir -p "$work/pages"
(cd "$corpus" && tar -cf - -T table_large.txt) | tar -xf - -C "$work/pages"

# CPU seconds (user + system) a process has used so far.
cpu_seconds() {
    awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"
}
sql() {
    mariadb --socket="$work/db/mysqld.sock" --user=root -N vornik "$@"
}
# Every table goes, so that each load starts from nothing, and the program makes them anew as
# Clear Database does, with the layout its settings give.
empty_tables() {
    sql -e "DROP TABLE IF EXISTS words, pages, vocabulary, positions"
    env VORNIK_CONFIG="$work/db/vornik.conf" VORNIK_TABLE_ENGINE="$engine" \
        ${positions:+VORNIK_PHRASE_POSITIONS=yes} \
        REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1 REMOTE_ADDR=127.0.0.1 \
        QUERY_STRING="mode=dbreset" "$exe" >"$work/reset.html" 2>"$work/reset.err"
    grep -q 'Db Reset Complete' "$work/reset.html" ||
        { echo "$name: Clear Database did not complete; see $work/reset.err" >&2; exit 1; }
}
# Runs a command under /usr/bin/time; sets wall (s), cpu (s) and peakMb, and dbCpu (s) for the
# database server meanwhile.
timed() {
    local before after user system peakKb
    before=$(cpu_seconds "$server")
    /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@"
    after=$(cpu_seconds "$server")
    read -r wall user system peakKb <"$work/time.txt"
    cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
    dbCpu=$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.2f", a - b }')
    peakMb=$(awk -v kb="$peakKb" 'BEGIN { printf "%.1f", kb / 1024 }')
}
median() {
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# The floor's statements, made from the rows of a finished import: the common words first, then
# for each page in id order its row and its word rows.
write_floor() {
    {
        echo "SET SESSION group_concat_max_len = 1073741824;"
        echo "SELECT CONCAT('INSERT INTO words (id,word,page,count) VALUES ',
            GROUP_CONCAT(CONCAT('(', id, ',', QUOTE(word), ',', page, ',', count, ')')
                ORDER BY id SEPARATOR ','), ';') FROM words WHERE page = 0;"
        echo "SELECT CONCAT('INSERT INTO pages (id,name,url,filecontents,referers) VALUES (',
            p.id, ',', QUOTE(p.name), ',', QUOTE(p.url), ',', QUOTE(p.filecontents), ',',
            QUOTE(p.referers), ');', IFNULL(CONCAT('\n', w.stmts), ''))
            FROM pages p LEFT JOIN (
                SELECT page, CONCAT('INSERT INTO words (id,word,page,count) VALUES ',
                    GROUP_CONCAT(CONCAT('(', id, ',', QUOTE(word), ',', page, ',', count, ')')
                        ORDER BY id SEPARATOR ','), ';') AS stmts
                FROM words WHERE page <> 0 GROUP BY page) w ON w.page = p.id
            ORDER BY p.id;"
    } | sql --batch --raw --quick >"$work/floor.sql"
}

# The large import through the program, as an administrator's request from the machine itself.
import_large() {
    env VORNIK_CONFIG="$work/db/vornik.conf" VORNIK_IMPORT_DIR="$corpus/" \
        REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1 REMOTE_ADDR=127.0.0.1 \
        QUERY_STRING="mode=import&size=large" "$exe"
}
# Runs each query of the list once as a CGI run; appends "milliseconds ok|failed" per search.
search_once() {
    local kind query start status
    while IFS=$'\t' read -r kind query; do
        case "$kind" in ''|'#'*) continue ;; esac
        start=$(date +%s%N)
        status=ok
        env VORNIK_CONFIG="$work/db/vornik.conf" REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1 \
            REMOTE_ADDR=127.0.0.1 QUERY_STRING="$query" "$exe" >"$work/search.html" \
            2>"$work/search.err" || status=failed
        if [ -s "$work/search.err" ] || ! grep -q '</html>' "$work/search.html"; then
            status=failed
        fi
        echo "$((($(date +%s%N) - start) / 1000000)) $status" >>"$1"
    done <"$here/search-queries.txt"
}
if [ -n "$searchDuring" ]; then
    echo "$name: load average before the runs: $(cut -d" " -f1-3 /proc/loadavg)" >&2
    "$root/scripts/db.sh" start "$work/db" --default-settings 2>/dev/null
    empty_tables
    import_large >/dev/null 2>"$work/err.txt"
    for round in $(seq 1 "$runs"); do search_once "$work/idle.txt"; done
    import_large >"$work/page.html" 2>"$work/err.txt" &
    importer=$!
    # Bounded: the import ends by itself, and the loop with it.
    while kill -0 "$importer" 2>/dev/null; do search_once "$work/during.txt"; done
    wait "$importer"
    grep -q 'Added 2997 Pages' "$work/page.html" ||
        { echo "$name: the import during the searches did not add 2997 pages" >&2; exit 1; }
    idle=$(cut -d" " -f1 "$work/idle.txt" | median)
    during=$(cut -d" " -f1 "$work/during.txt" | median)
    echo "$name: load average after the runs: $(cut -d" " -f1-3 /proc/loadavg)" >&2
    awk -v i="$idle" -v d="$during" -v ni="$(wc -l <"$work/idle.txt")" \
        -v nd="$(wc -l <"$work/during.txt")" \
        -v fi="$(grep -c failed "$work/idle.txt" || true)" \
        -v fd="$(grep -c failed "$work/during.txt" || true)" 'BEGIN {
        printf "searches (whole CGI runs, default settings): idle median %d ms (%d runs, %d failed); during a large import %d ms (%d runs, %d failed); during/idle %.2f\n",
            i, ni, fi, d, nd, fd, d / i
    }'
    exit 0
fi

echo "$name: load average before the runs: $(cut -d" " -f1-3 /proc/loadavg)" >&2
echo "$name: $(wc -l <"$corpus/table_large.txt") pages, $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB of page files" >&2
printf '%-8s %-4s %-8s %8s %8s %8s %8s %8s\n' settings run what seconds pages/s "CPU s" "db CPU s" "peak MB"
results="$work/results.txt"
: >"$results"
for settings in "${settingsList[@]}"; do
    "$root/scripts/db.sh" stop "$work/db" >/dev/null 2>&1 || true
    rm -rf "$work/db"
    if [ "$settings" = default ]; then
        "$root/scripts/db.sh" start "$work/db" --default-settings 2>/dev/null
    else
        "$root/scripts/db.sh" start "$work/db" 2>/dev/null
    fi
    server=$(cat "$work/db/mysqld.pid")
    for run in $(seq 1 "$runs"); do
        empty_tables
        timed env VORNIK_CONFIG="$work/db/vornik.conf" VORNIK_IMPORT_DIR="$corpus/" \
            REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1 REMOTE_ADDR=127.0.0.1 \
            QUERY_STRING="mode=import&size=large" \
            "$exe" >"$work/page.html" 2>"$work/err.txt"
        grep -q 'Added 2997 Pages' "$work/page.html" ||
            { echo "$name: the import page does not end with Added 2997 Pages" >&2; exit 1; }
        if [ -s "$work/err.txt" ]; then
            echo "$name: our import wrote to standard error:" >&2
            sed 's/^/    /' "$work/err.txt" >&2
        fi
        printf '%-8s %-4s %-8s %8.2f %8.0f %8.2f %8.2f %8.1f\n' "$settings" "$run" ours "$wall" \
            "$(awk -v w="$wall" 'BEGIN { print 2997 / w }')" "$cpu" "$dbCpu" "$peakMb" |
            tee -a "$results"
        [ -s "$work/floor.sql" ] || write_floor
        pageRows=$(sql -e "SELECT COUNT(*) FROM pages")
        wordRows=$(sql -e "SELECT COUNT(*) FROM words")

        empty_tables
        timed mariadb --socket="$work/db/mysqld.sock" --user=root vornik <"$work/floor.sql"
        [ "$(sql -e "SELECT COUNT(*) FROM pages")" = "$pageRows" ] &&
            [ "$(sql -e "SELECT COUNT(*) FROM words")" = "$wordRows" ] ||
            { echo "$name: the floor did not store the $pageRows page and $wordRows word rows" >&2; exit 1; }
        printf '%-8s %-4s %-8s %8.2f %8.0f %8.2f %8.2f %8.1f\n' "$settings" "$run" floor "$wall" \
            "$(awk -v w="$wall" 'BEGIN { print 2997 / w }')" "$cpu" "$dbCpu" "$peakMb" |
            tee -a "$results"

        if [ "$settings" = default ]; then
            rm -rf "$work/omega"
            timed omindex -v --db "$work/omega" --url / "$work/pages" >"$work/omindex.txt" 2>&1
            indexed=$(grep -c '\.\.\. added$' "$work/omindex.txt" || true)
            [ "$indexed" = 2997 ] ||
                { echo "$name: omindex added $indexed pages, not 2997; see its output:" >&2; tail -n 5 "$work/omindex.txt" >&2; exit 1; }
            printf '%-8s %-4s %-8s %8.2f %8.0f %8.2f %8.2f %8.1f\n' "$settings" "$run" omindex \
                "$wall" "$(awk -v w="$wall" 'BEGIN { print 2997 / w }')" "$cpu" "$dbCpu" "$peakMb" |
                tee -a "$results"
        fi
    done
done
echo "$name: $pageRows page rows and $wordRows word rows; floor file $(du -m "$work/floor.sql" | cut -f1) MB" >&2

secondsOf() {
    awk -v s="$1" -v w="$2" '$1 == s && $3 == w { print $4 }' "$results" | median
}
omindexSeconds=$(secondsOf default omindex)
echo "medians over $runs rounds (omindex measured in the default-settings rounds of this run):"
for settings in "${settingsList[@]}"; do
    ours=$(secondsOf "$settings" ours)
    floor=$(secondsOf "$settings" floor)
    awk -v s="$settings" -v o="$ours" -v f="$floor" -v x="$omindexSeconds" 'BEGIN {
        printf "%-8s settings: ours %.2f s, omindex %.2f s, floor %.2f s; ours/omindex %.2f, ours/floor %.2f\n",
            s, o, x, f, o / x, o / f
    }'
done
