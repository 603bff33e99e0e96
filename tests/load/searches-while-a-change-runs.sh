#!/usr/bin/env bash
# Searches through a real lighttpd running the program resident (mod_fastcgi, bin-path, two
# processes: the configuration scripts/serve.sh writes) while an import is held running by a
# trigger on pages that waits for a lock this script holds:
#  - many keep-alive searching clients: none waits for the import, every answer is a whole
#    results page, and the import's first progress line has already arrived;
#  - a burst of 50 changes meanwhile: every one refused as busy, at most one change child a
#    resident process, none left once the import ends, which then ends whole;
#  - a client that starts an import and goes away at once: searches go on, its child ends when
#    the import does, and the next change runs;
#  - with a single resident process (as a systemd socket unit runs it), searches still go on
#    while the import is held.
# Uses the test database of VORNIK_CONFIG.
#
# Usage: searches-while-a-change-runs.sh VORNIK_EXE HTTP_LOAD
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
name=searches-while-a-change-runs.sh

exe="${1:?usage: $name VORNIK_EXE HTTP_LOAD}"
load="${2:?usage: $name VORNIK_EXE HTTP_LOAD}"
: "${VORNIK_CONFIG:?$name: VORNIK_CONFIG must name the test database config}"
command -v lighttpd >/dev/null || { echo "$name: lighttpd is missing (scripts/install-deps.sh serve)" >&2; exit 1; }

# Slowest search allowed while the import is held; the hold lasts much longer than this.
slowest_allowed_ms=3000

state="$(mktemp -d /tmp/vornik-load-test.XXXXXX)"
lighttpd_pid=
hold_pid=
cleanup() {
    [ -n "$hold_pid" ] && kill "$hold_pid" 2>/dev/null
    [ -s "$state/client.cnf" ] && sql "drop trigger if exists load_test_hold" 2>/dev/null
    if [ -n "$lighttpd_pid" ]; then
        kill "$lighttpd_pid" 2>/dev/null
        wait "$lighttpd_pid" 2>/dev/null
    fi
    wait 2>/dev/null
    rm -rf "$state"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
    local what="$1"
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what" >&2
        failures=$((failures + 1))
    fi
}

# A mariadb client on the test database.
setting() { sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" "$VORNIK_CONFIG" | tail -1; }
db_host="$(setting host)"
{
    echo "[client]"
    echo "user=$(setting user)"
    echo "password=$(setting password)"
    case "$db_host" in /*) echo "socket=$db_host" ;; *) echo "host=${db_host:-localhost}" ;; esac
} >"$state/client.cnf"
chmod 600 "$state/client.cnf"
sql() { mariadb --defaults-extra-file="$state/client.cnf" -N -B "$(setting database)" -e "$1"; }

# The import directory: the small list without the zebra, the large one ends with it. The large
# import commits a batch of 20 pages at a time and shows its pages then, so the zebra, which the
# hold stops, comes after a first batch of the cat and 19 more pages.
import="$state/import"
cp -r "$root/tests/fixtures/e2e/import" "$import"
grep -v zebra "$root/tests/fixtures/e2e/import/table_small.txt" >"$import/table_small.txt"
mkdir -p "$import/zoo.example/herd"
{
    echo zoo.example/animals/cat.html
    for i in $(seq 1 19); do
        echo "<html><head><title>Herd $i</title></head><body>grazing herd $i</body></html>" \
            >"$import/zoo.example/herd/$i.html"
        echo "zoo.example/herd/$i.html"
    done
    echo zoo.example/animals/zebra.html
} >"$import/table_large.txt"

www="$state/www"
mkdir -p "$www"
cp "$exe" "$www/vornik.exe"
port="$("$load" --free-port)"
url="http://127.0.0.1:$port/vornik.exe"
start_lighttpd() {  # resident processes
    "$root/scripts/lighttpd-conf.sh" --port "$port" --www "$www" --state "$state" \
        --config "$VORNIK_CONFIG" --import-dir "$import" --procs "$1" >"$state/lighttpd.conf"
    lighttpd -D -f "$state/lighttpd.conf" &
    lighttpd_pid=$!
    for _ in $(seq 1 100); do
        curl -s -o /dev/null "$url" && break
        sleep 0.1
    done
}
stop_lighttpd() {
    kill "$lighttpd_pid"
    wait "$lighttpd_pid" || true
    lighttpd_pid=
}
start_lighttpd 2

# The resident processes lighttpd started, and the children they started.
residents() { pgrep -P "$lighttpd_pid" || true; }
change_children() {
    local pid
    for pid in $(residents); do pgrep -P "$pid" || true; done
}
most_children_a_resident() {
    local pid most=0 count
    for pid in $(residents); do
        count="$(pgrep -c -P "$pid" || true)"
        [ "$count" -gt "$most" ] && most=$count
    done
    echo "$most"
}
no_change_child_within() {  # seconds
    local _
    for _ in $(seq 1 $(($1 * 10))); do
        [ -z "$(change_children)" ] && return 0
        sleep 0.1
    done
    echo "left behind: $(change_children | tr '\n' ' ')" >&2
    return 1
}

# Keep-alive searches for `seconds` from `clients` clients; fails when the run does not end
# soon after (a search held up).
cat >"$state/queries.txt" <<'QUERIES'
mode=search&find=zoo&start=0&end=9
mode=search&find=cat&start=0&end=9
mode=search&find=%22the+cat%22&start=0&end=9
mode=search&find=zoo&start=10&end=20
mode=search&find=whiskers+zoo&start=0&end=9
QUERIES
searches() {  # clients seconds output
    "$load" --port "$port" --queries "$state/queries.txt" --clients "$1" --seconds "$2" \
        --marker "You searched for: " >"$3" &
    local client=$! _
    for _ in $(seq 1 $((($2 + 5) * 10))); do
        kill -0 "$client" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$client" 2>/dev/null; then
        kill "$client"
        echo "searches still waiting $(($2 + 5)) s after a $2 s run" >&2
        return 1
    fi
    wait "$client"
}
all_whole() {
    [ -s "$1" ] && awk '$3 != 200 || $4 != 1 { if (!bad++) print "first bad answer: " $0 > "/dev/stderr" }
        END { if (bad) print bad " of " NR " answers not whole" > "/dev/stderr"; exit bad > 0 }' "$1"
}
slowest_ms() { sort -n -k2 "$1" | tail -1 | awk '{ s = $2 } END { printf "%d", NR ? s : 999999 }'; }
fast_enough() { [ "$(slowest_ms "$1")" -lt "$slowest_allowed_ms" ]; }
at_least() { [ "$(wc -l <"$2")" -ge "$1" ]; }

# Holds the lock the trigger waits for until release_hold: a client session whose input stays
# open while a sleep of ours writes to it (no other process holds the pipe).
hold() {
    mkfifo "$state/hold.in"
    mariadb --defaults-extra-file="$state/client.cnf" -N -B --unbuffered "$(setting database)" \
        <"$state/hold.in" >"$state/hold.out" &
    hold_client=$!
    (echo "select get_lock('vornik load test hold', 0);" && exec sleep 600) >"$state/hold.in" &
    hold_pid=$!
    for _ in $(seq 1 50); do
        [ "$(cat "$state/hold.out" 2>/dev/null)" = 1 ] && return 0
        sleep 0.1
    done
    echo "the hold lock was not taken" >&2
    return 1
}
release_hold() {
    kill "$hold_pid"
    wait "$hold_pid" "$hold_client" || true
    hold_pid=
    rm -f "$state/hold.in" "$state/hold.out"
}
line_within() {  # file text seconds
    for _ in $(seq 1 $(($3 * 10))); do
        grep -qF "$2" "$1" && return 0
        sleep 0.1
    done
    return 1
}
whole_page() { tail -c 8 "$1" | grep -qx '</html>'; }
running() { kill -0 "$1" 2>/dev/null; }
not_finished() { ! grep -q 'Added' "$1"; }

curl -s "$url?mode=dbreset" | grep -q 'Db Reset Complete'
curl -s "$url?mode=import&size=small" >"$state/small.out"
check "the first import stores the pages searched for" grep -q 'Added 11 Pages' "$state/small.out"
sql "create trigger load_test_hold before insert on pages for each row do
     if(new.url = 'http://zoo.example/animals/zebra.html',
        get_lock('vornik load test hold', 60) + release_lock('vornik load test hold'), 0)"

echo "== searches while an import is held"
hold
curl -s -N "$url?mode=import&size=large" >"$state/held.out" &
held=$!
check "the held import's first progress line arrives while it runs" \
    line_within "$state/held.out" 'Adding page zoo.example/animals/cat.html' 10
check "searches run" searches 8 4 "$state/during.txt"
echo "searches during the import: $(wc -l <"$state/during.txt"), slowest $(slowest_ms "$state/during.txt") ms"
check "many searches are answered while the import is held" at_least 40 "$state/during.txt"
check "every search answer is a whole results page" all_whole "$state/during.txt"
check "no search waits for the import" fast_enough "$state/during.txt"
check "one change child at most a resident process" [ "$(most_children_a_resident)" -le 1 ]

echo "== a burst of 50 changes while the import is held"
for i in $(seq 1 50); do
    curl -s "$url?mode=import&size=small" >"$state/burst.$i" &
    burst[$i]=$!
done
check "searches run during the burst" searches 4 2 "$state/burst-searches.txt"
for i in $(seq 1 50); do wait "${burst[$i]}" || true; done
busy=0 whole=0
for i in $(seq 1 50); do
    grep -q 'another import, crawl or reset is running' "$state/burst.$i" && busy=$((busy + 1))
    whole_page "$state/burst.$i" && whole=$((whole + 1))
done
echo "burst: $busy of 50 refused as busy, $whole whole pages"
check "every change of the burst is refused as busy" [ "$busy" -eq 50 ]
check "every refusal is a whole page" [ "$whole" -eq 50 ]
check "searches during the burst are whole results pages" all_whole "$state/burst-searches.txt"
check "no search waits during the burst" fast_enough "$state/burst-searches.txt"
check "still one change child at most a resident process" [ "$(most_children_a_resident)" -le 1 ]
check "the held import is still running" running "$held"
check "the held import has not written its count yet" not_finished "$state/held.out"

release_hold
check "the held import ends at once when let go" line_within "$state/held.out" 'Added 21 Pages' 10
wait "$held"
check "the held import's page is whole" whole_page "$state/held.out"
check "no change child is left behind" no_change_child_within 5
check "two resident processes, as configured" [ "$(residents | wc -l)" -eq 2 ]

echo "== a client that starts an import and goes away"
hold
curl -s -N --max-time 1 "$url?mode=import&size=large" >"$state/gone.out" || true
check "the gone client had the first progress line" grep -q 'Adding page zoo.example/animals/cat.html' "$state/gone.out"
check "searches run after it went" searches 4 2 "$state/after-gone.txt"
check "searches after it went are whole results pages" all_whole "$state/after-gone.txt"
check "no search waits for its import" fast_enough "$state/after-gone.txt"
release_hold
check "its change child ends with its import" no_change_child_within 10
curl -s "$url?mode=import&size=small" >"$state/next.out"
check "the next change runs" grep -q 'Added 11 Pages' "$state/next.out"
check "no change child is left after it" no_change_child_within 5
check "the resident processes are the same two" [ "$(residents | wc -l)" -eq 2 ]

echo "== one resident process"
stop_lighttpd
start_lighttpd 1
check "one resident process" [ "$(residents | wc -l)" -eq 1 ]
hold
curl -s -N "$url?mode=import&size=large" >"$state/single.out" &
single=$!
line_within "$state/single.out" 'Adding page zoo.example/animals/cat.html' 10
check "searches run beside the held import" searches 4 2 "$state/single.txt"
check "they are whole results pages" all_whole "$state/single.txt"
check "none waits for the import" fast_enough "$state/single.txt"
check "the import is still held" not_finished "$state/single.out"
release_hold
check "the import ends when let go" line_within "$state/single.out" 'Added 21 Pages' 10
wait "$single"
check "no change child is left behind by the single process" no_change_child_within 5

sql "drop trigger load_test_hold"
[ "$failures" -eq 0 ] || { echo "$name: $failures checks failed" >&2; exit 1; }
echo "$name: all checks passed"
