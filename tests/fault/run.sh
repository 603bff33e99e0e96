#!/usr/bin/env bash
# Kills the database server (kill -9) and, separately, the program at points inside the runs of
# pages that a large import and a crawl store, starts the server again where it died, and checks
# the index with SQL: both tables check OK and the server log names no crashed table, no page
# lacks word rows, no word row (but the common words of page 0) lacks its page, no url is stored
# twice, every page the progress lines showed as added is stored and found by a search for its own
# word, the first search after the restart is answered, and an import then runs to its end.
# A kill counts as inside a run only when the server showed an open transaction with changed rows
# just before it. Runs its own private MariaDB (server defaults) under BUILD/faultdb and its own
# lighttpd for the crawl on 127.0.0.1, and a synthetic site of PAGES pages.
#
# Usage: tests/fault/run.sh [--build-dir DIR] [--pages N] [--points N] [--port N]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
name=fault
build="$root/build"
pages=400
points=5
port=18391
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir) build="$2"; shift 2 ;;
        --pages) pages="$2"; shift 2 ;;
        --points) points="$2"; shift 2 ;;
        --port) port="$2"; shift 2 ;;
        -h|--help) sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
done
build="$(cd "$build" && pwd)"
exe="$build/vornik.exe"
[ -x "$exe" ] || { echo "$name: $exe is not built" >&2; exit 2; }
command -v lighttpd >/dev/null && command -v mariadbd >/dev/null ||
    "$root/scripts/install-deps.sh" serve

work="$build/fault"
db="$work/db"
site="$work/site"
lighttpdPid=
cleanup() {
    [ -n "$lighttpdPid" ] && kill "$lighttpdPid" 2>/dev/null || true
    "$root/scripts/db.sh" stop "$db" >/dev/null 2>&1 || true
}
trap cleanup EXIT
"$root/scripts/db.sh" stop "$db" >/dev/null 2>&1 || true
rm -rf "$work"
mkdir -p "$work" "$site/s"

# The site: page i holds its own word (uniq and i's digits as the letters a to j: the scanner
# keeps letters only), words of a shared vocabulary, and links to the next pages, so the crawl
# finds them in order. The import list names the same files.
awk -v n="$pages" -v dir="$site/s" '
function letters(number,   text) {
    text = ""
    do { text = substr("abcdefghij", number % 10 + 1, 1) text; number = int(number / 10) } while (number > 0)
    return text
}
BEGIN {
    for (i = 0; i < n; i++) {
        f = dir "/p" i ".html"
        printf "<html><head><title>Page %d</title></head><body><p>uniq%s", i, letters(i) > f
        for (j = 0; j < 150; j++) printf " word%s", letters((i * 7 + j * 13) % 997) > f
        for (j = 1; j <= 3; j++) if (i + j < n) printf " <a href=\"p%d.html\">next %d</a>", i + j, j > f
        printf "</p></body></html>\n" > f
        close(f)
        print "127.0.0.1/s/p" i ".html" > (dir "/../list.txt")
    }
}'
# Page files are read by the import under the same names the crawl would store them.
mkdir -p "$site/127.0.0.1"
ln -s ../s "$site/127.0.0.1/s"
cp "$site/list.txt" "$site/table_large.txt"
cp "$site/list.txt" "$site/table_small.txt"
# Common words enough for their load to take a moment: a kill may fall inside it.
awk 'BEGIN { for (i = 0; i < 3000; i++) printf "common%c%c%c ", 97 + i % 26, 97 + int(i / 26) % 26, 97 + int(i / 676) }' >"$site/commonwords.html"
commonWords=3000

"$root/scripts/db.sh" start "$db" --default-settings >/dev/null 2>&1
cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$site"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$work/lighttpd.log"
mimetype.assign = (".html" => "text/html")
CONF
# Another server on the port (a second checkout running this test): the next free one.
while curl -s -o /dev/null "http://127.0.0.1:$port/"; do port=$((port + 1)); done
sed -i "s/^server.port = .*/server.port = $port/" "$work/lighttpd.conf"
lighttpd -D -f "$work/lighttpd.conf" &
lighttpdPid=$!
for _ in $(seq 1 50); do
    curl -sf "http://127.0.0.1:$port/s/p0.html" >/dev/null && break
    sleep 0.1
done

sql() {
    mariadb --socket="$db/mysqld.sock" --user=root -N vornik "$@"
}
# With background set, the program replaces the shell that runs it, so that $! is its pid.
cgi() {
    ${background:+exec} env VORNIK_CONFIG="$db/vornik.conf" VORNIK_IMPORT_DIR="$site/" REQUEST_METHOD=GET \
        GATEWAY_INTERFACE=CGI/1.1 REMOTE_ADDR=127.0.0.1 QUERY_STRING="$1" "$exe"
}
# The Add/Update Page form posted: a crawl of $2 pages from $1.
crawl() {
    local body="urltopage=$1&pages=$2&search=Search"
    ${background:+exec} env VORNIK_CONFIG="$db/vornik.conf" VORNIK_IMPORT_DIR="$site/" \
        REQUEST_METHOD=POST CONTENT_TYPE=application/x-www-form-urlencoded \
        CONTENT_LENGTH="${#body}" GATEWAY_INTERFACE=CGI/1.1 REMOTE_ADDR=127.0.0.1 \
        QUERY_STRING="mode=addpage" "$exe" <<<"$body"
}
failures=0
fail() {
    echo "$name: FAIL: $*" >&2
    failures=$((failures + 1))
}

# Starts a change in the background (its page in $work/out.html): an import with query $1, or a
# crawl from $1 when $4 is set; waits until the page shows at least $2 pages added and the server
# shows an open transaction that changed rows, then kills $3 (server or program). Sets insideRun
# to yes when the transaction was seen.
kill_during() {
    local query=$1 after=$2 target=$3 crawlPages=${4:-} runner shown open
    if [ -n "$crawlPages" ]; then
        background=1 crawl "$query" "$crawlPages" >"$work/out.html" 2>"$work/err.txt" &
    else
        background=1 cgi "$query" >"$work/out.html" 2>"$work/err.txt" &
    fi
    runner=$!
    insideRun=no
    for _ in $(seq 1 3000); do
        shown=$(grep -c 'Adding page' "$work/out.html" || true)
        if [ "$shown" -ge "$after" ]; then
            open=$(sql -e "select count(*) from information_schema.innodb_trx where trx_rows_modified > 0" 2>/dev/null || echo 0)
            if [ "$open" -gt 0 ]; then
                insideRun=yes
                break
            fi
        fi
        kill -0 "$runner" 2>/dev/null || break
        sleep 0.01
    done
    # A change that ended meanwhile was not killed inside a run: the round is tried again. A
    # page (a run of pages in the large import) is one short transaction, so a kill may take
    # several tries to land inside one.
    kill -0 "$runner" 2>/dev/null || insideRun=no
    if [ "$target" = server ]; then
        kill -9 "$(cat "$db/mysqld.pid")"
        # The program finds the connection gone and ends by itself.
        wait "$runner" || true
        "$root/scripts/db.sh" start "$db" --default-settings >/dev/null 2>&1
    else
        kill -9 "$runner" 2>/dev/null || insideRun=no
        wait "$runner" 2>/dev/null || true
    fi
}

# The checks after a kill; $1 names the round.
check_index() {
    local round=$1 bad reported missing first word
    sql -e "check table pages, words" >"$work/check.txt"
    bad=$(awk -F'\t' '$3 != "status" || $4 != "OK"' "$work/check.txt")
    [ -z "$bad" ] || fail "$round: check table: $bad"
    if grep -qi 'crashed\|repair' "$db/mysqld.log"; then
        fail "$round: the server log names a crashed table: $(grep -i 'crashed\|repair' "$db/mysqld.log" | tail -1)"
    fi
    [ "$(sql -e "select count(*) from pages p where not exists (select 1 from words w where w.page=p.id)")" = 0 ] ||
        fail "$round: a page without word rows"
    [ "$(sql -e "select count(*) from words w where w.page<>0 and not exists (select 1 from pages p where p.id=w.page)")" = 0 ] ||
        fail "$round: word rows without their page"
    [ "$(sql -e "select count(*) from (select url from pages group by url having count(*)>1) d")" = 0 ] ||
        fail "$round: a url stored twice"
    # The count of pages the pages show is the rows that are there.
    [ "$(sql -e "select pages = (select count(*) from pages) from pagecount")" = 1 ] ||
        fail "$round: the counter says $(sql -e "select pages from pagecount") pages, the table holds $(sql -e "select count(*) from pages")"
    # The word places, where the tables keep them, go with their page: the mark, every page's
    # places and no places without their page.
    if [ "$(sql -e "select count(*) from information_schema.tables where table_schema=database() and table_name='positions'")" = 1 ]; then
        [ "$(sql -e "select count(*) from positions where page=0")" = 1 ] ||
            fail "$round: the places have lost their mark"
        [ "$(sql -e "select count(*) from pages p where p.filecontents<>'' and not exists (select 1 from positions w where w.page=p.id)")" = 0 ] ||
            fail "$round: a page without its places"
        [ "$(sql -e "select count(*) from positions w where w.page<>0 and not exists (select 1 from pages p where p.id=w.page)")" = 0 ] ||
            fail "$round: places without their page"
    fi
    # Every page shown as added: its row, and its own word's row pointing at it.
    sed -n 's|^<font color="green">Adding page \(.*\)</font><br>$|\1|p' "$work/out.html" >"$work/reported.txt"
    reported=$(wc -l <"$work/reported.txt")
    missing=0
    if [ "$reported" -gt 0 ]; then
        sed 's|.*/p\([0-9]*\)\.html$|\1|' "$work/reported.txt" | sort >"$work/reported-ids.txt"
        sql -e "select p.url, w.word from pages p join words w on w.page=p.id where w.word like 'uniq%'" |
            awk '{
                n = $1; sub(/.*\/p/, "", n); sub(/\.html$/, "", n)
                w = substr($2, 5); d = ""
                for (k = 1; k <= length(w); k++) d = d (index("abcdefghij", substr(w, k, 1)) - 1)
                if (d == n) print n
            }' | sort >"$work/stored-ids.txt"
        missing=$(comm -23 "$work/reported-ids.txt" "$work/stored-ids.txt" | wc -l)
        [ "$missing" = 0 ] || fail "$round: $missing pages shown as added are not stored with their word"
        # The first request after the restart: a search for the last page shown as added.
        first=$(sort -n "$work/reported-ids.txt" | tail -1)
        word=uniq$(echo "$first" | tr 0-9 a-j)
        cgi "mode=search&find=$word" >"$work/search.html" 2>"$work/search.err" || true
        grep -q "/s/p$first.html" "$work/search.html" && grep -q '</html>' "$work/search.html" ||
            fail "$round: the search for $word does not find its page"
    fi
    echo "$name: $(date +%T) $round: inside a run: $insideRun; pages shown as added: $reported; stored: $(sql -e "select count(*) from pages"); common words: $(sql -e "select count(*) from words where page=0")" >&2
}

# An import over what is left: it updates the stored pages and adds the others, to the end.
check_new_import() {
    local round=$1
    cgi "mode=import&size=small" >"$work/again.html" 2>"$work/again.err" || true
    grep -q "Added $pages Pages" "$work/again.html" ||
        fail "$round: the import after the kill did not run to its end: $(tail -2 "$work/again.html")"
    [ "$(sql -e "select count(*) from pages where url like 'http://127.0.0.1/s/%'")" = "$pages" ] &&
        [ "$(sql -e "select count(*) - count(distinct url) from pages")" = 0 ] ||
        fail "$round: after the new import the pages are not each stored once"
}

# One round: from an empty index, kill_during with $2-$5 until the kill falls inside a run (a
# change that ends first is tried again), then the checks; $1 names the round.
kill_round() {
    local round=$1
    shift
    for _ in $(seq 1 10); do
        cgi "mode=dbreset" >/dev/null
        kill_during "$@"
        [ "$insideRun" = yes ] && break
    done
    [ "$insideRun" = yes ] || fail "$round: the kill did not fall inside a run in ten tries"
    check_index "$round"
    check_new_import "$round"
}

step=$((pages / (points + 1)))
for target in server program; do
    for point in $(seq 1 "$points"); do
        after=$((step * point - step / 2))
        round="import, $target killed after $after pages shown"
        kill_round "$round" "mode=import&size=large" "$after" "$target"
    done
done
# The crawls and the rounds after them keep word places too: a page and its places are one
# unit as well.
export VORNIK_PHRASE_POSITIONS=yes
crawlPages=$((pages / 2))
step=$((crawlPages / (points + 1)))
for target in server program; do
    for point in $(seq 1 "$points"); do
        after=$((step * point))
        round="crawl, $target killed after $after pages shown"
        kill_round "$round" "127.0.0.1:$port/s/p0.html" "$after" "$target" "$crawlPages"
    done
done

# Clear Database and the common-word load killed with the server: over a whole index, the
# server dies 0 to 40 ms after the request starts. Afterwards both tables are there and check OK,
# the index is the old one or empty, and the common words are all there.
for delay in 0.01 0.03 0.06; do
    for what in reset commonwords; do
        round="$what, server killed after ${delay}s"
        cgi "mode=dbreset" >/dev/null
        cgi "mode=import&size=small" >/dev/null 2>&1
        if [ "$what" = reset ]; then query="mode=dbreset"; else query="mode=import&size=small"; fi
        background=1 cgi "$query" >"$work/out.html" 2>"$work/err.txt" &
        runner=$!
        sleep "$delay"
        kill -9 "$(cat "$db/mysqld.pid")"
        wait "$runner" || true
        "$root/scripts/db.sh" start "$db" --default-settings >/dev/null 2>&1
        insideRun=n/a
        check_index "$round"
        stored=$(sql -e "select count(*) from pages")
        [ "$stored" = 0 ] || [ "$stored" = "$pages" ] ||
            fail "$round: $stored pages left: neither the old index nor an empty one"
        common=$(sql -e "select count(*) from words where page=0")
        [ "$common" = 0 ] && [ "$stored" = 0 ] || [ "$common" = "$commonWords" ] ||
            fail "$round: $common common words stored of $commonWords"
        check_new_import "$round"
    done
done

if [ "$failures" -gt 0 ]; then
    echo "$name: $failures checks failed" >&2
    exit 1
fi
echo "$name: every round passed" >&2
